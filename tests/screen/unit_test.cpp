// The unit's start-up and shut-down counter of the module.

#include "tests/screen/screen_testing.h"

namespace {

// The unit has started once when the test process loaded (counter -1).
TEST(Unit, ShutDownEmptiesTheListsOnTheCallThatBalancesTheFirstStartUp) {
  stListaFili = QStringLiteral("0001");
  stListaTpOper = QStringLiteral("E01");
  boIdCriado = true;

  lrc47300::Startup();  // a second start-up of the same load: no effect
  EXPECT_TRUE(boIdCriado);
  lrc47300::Shutdown();  // balances the second: nothing emptied yet
  EXPECT_EQ(stListaFili, QStringLiteral("0001"));
  EXPECT_EQ(stListaTpOper, QStringLiteral("E01"));

  lrc47300::Shutdown();  // balances the first: the unit shuts down
  EXPECT_TRUE(stListaFili.isEmpty());
  EXPECT_TRUE(stListaTpOper.isEmpty());
  EXPECT_TRUE(lrc47300::PictureLevelCountText().isEmpty());
  EXPECT_TRUE(boIdCriado);  // only a start-up clears it

  lrc47300::Startup();  // a new load starts again
  EXPECT_FALSE(boIdCriado);
}

}  // namespace
