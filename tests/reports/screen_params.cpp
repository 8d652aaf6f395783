// The report pack's tests run the definitions of LRC473 with the parameters that its screen
// registers with the pack (the screen's own table, without the screen).
#include "modules/lrc47300/binding/report_param_table.h"

#include <gtest/gtest.h>

namespace {

class ScreenReportParams final : public ::testing::Environment {
public:
  void SetUp() override {
    RegisterReportParams(QStringLiteral("LRC473"), lrc47300::ReportParamTable());
  }
};

const ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ScreenReportParams);

}  // namespace
