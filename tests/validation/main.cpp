#include "tests/validation/validation_testing.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // The screen keeps its variants and last values per user: never in the user's own folder.
  QTemporaryDir variants;
  qputenv("LRC_USER_VARIANTS_DIR", variants.path().toLocal8Bit());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new validationtest::DemoEnvironment);
  return RUN_ALL_TESTS();
}
