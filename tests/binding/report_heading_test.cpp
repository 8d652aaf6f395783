// The report heading the screen describes: the company with its name and, from the company
// table, its CNPJ with the punctuation, on every page and in the first page's block.
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/testing/recording_interaction.h"
#include "tests/data/engines.h"

#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Block = std::vector<ReportBlockLine>;

class CompanyHeading : public ::testing::TestWithParam<TestEngine> {
protected:
  void SetUp() override { SetUserInteraction(&recorder); }
  void TearDown() override {
    form.reset();
    SetUserInteraction(nullptr);
  }

  // The heading of the entry register for company 01, as the report pack asks for it.
  ReportParamBlock describe() {
    form = std::make_unique<TfrmRegApurContrib>();
    form->medCdEmpresa->SetText(QStringLiteral("01"));
    form->edtNmEmpresa->SetText(QStringLiteral("Comercial Ipiranga Ltda"));
    TParams params;
    params.Add(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("01"));
    return form->rpddPadrao->DescribeParams(params);
  }

  static void exec(const QString& sql) {
    QSqlQuery q(dtmDBGeral().Database());
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
  }

  RecordingInteraction recorder;
  std::unique_ptr<TfrmRegApurContrib> form;
};

TEST_P(CompanyHeading, TheCnpjIsShownWithItsPunctuationAndLeftOutWhereThereIsNone) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  const QString name = QStringLiteral("01 - Comercial Ipiranga Ltda");
  struct Case {
    const char* stored;  // nullptr: NULL
    const char* shown;   // nullptr: left out
  };
  for (const Case& c : {Case{"61234578000105", "61.234.578/0001-05"}, Case{"", nullptr},
                        Case{"   ", nullptr}, Case{nullptr, nullptr}}) {
    SCOPED_TRACE(c.stored ? c.stored : "NULL");
    exec(QStringLiteral("UPDATE EMPRESA SET NRCNPJ = %1 WHERE CDEMPRESA = '01'")
             .arg(c.stored ? QStringLiteral("'%1'").arg(QLatin1String(c.stored))
                           : QStringLiteral("NULL")));
    const ReportParamBlock b = describe();
    Block expected{{QStringLiteral("Empresa"), name}};
    if (c.shown) {
      expected.emplace_back(QStringLiteral("CNPJ"), QLatin1String(c.shown));
      EXPECT_EQ(b.company, name + QStringLiteral(" - CNPJ ") + QLatin1String(c.shown));
    } else {
      EXPECT_EQ(b.company, name);
    }
    EXPECT_EQ(b.lines, expected);
  }
  exec(QStringLiteral("UPDATE EMPRESA SET NRCNPJ = '61234578000105' WHERE CDEMPRESA = '01'"));
}

INSTANTIATE_TEST_SUITE_P(Engines, CompanyHeading,
                         ::testing::Values(TestEngine::SQLite, TestEngine::Firebird),
                         [](const auto& info) { return std::string(EngineName(info.param)); });

// A company table without the column (a database the host did not create) heads the report
// with the company's code and name alone.
TEST(CompanyHeadingWithoutTheColumn, TheCompanyIsNamedWithoutACnpj) {
  QString why;
  const std::optional<DatabaseSettings> demo = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(demo) << why.toStdString();
  DatabaseSettings copy = *demo;
  copy.path = TestFolder() + QStringLiteral("/sem_cnpj.db");
  QFile::remove(copy.path);
  ASSERT_TRUE(QFile::copy(demo->path, copy.path));
  UseDatabase(copy);
  ASSERT_TRUE(QSqlQuery(dtmDBGeral().Database()).exec("ALTER TABLE EMPRESA DROP COLUMN NRCNPJ"));
  RecordingInteraction recorder;
  SetUserInteraction(&recorder);
  {
    TfrmRegApurContrib form;
    form.medCdEmpresa->SetText(QStringLiteral("01"));
    form.edtNmEmpresa->SetText(QStringLiteral("Comercial Ipiranga Ltda"));
    TParams params;
    params.Add(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("01"));
    const ReportParamBlock b = form.rpddPadrao->DescribeParams(params);
    EXPECT_EQ(b.company, QStringLiteral("01 - Comercial Ipiranga Ltda"));
    EXPECT_EQ(b.lines, (Block{{QStringLiteral("Empresa"), b.company}}));
  }
  SetUserInteraction(nullptr);
  dtmDBGeral().Close();
}

}  // namespace
