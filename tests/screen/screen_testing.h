#pragma once

// The screen created the way IniProc creates it, on the demo company database, with the
// messages and picks of a recording interaction.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/environment.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "tests/platform/ui_testing.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class ScreenTest : public ::testing::Test {
protected:
  RecordingInteraction rec;
  RecordingInteraction::Scope scope{rec};
  TfrmRegApurContrib* form = nullptr;

  void SetUp() override {
    OpenDemoDatabase();
    Application().SetMdiArea(nullptr);
    Application().CreateForm(form);
  }
  void TearDown() override {
    delete form;
    stListaFili.clear();
    stListaTpOper.clear();
  }
  // Chooses a report title as the user does in the report list.
  void Choose(const char* title) { form->cbbReportNames->SetText(QString::fromUtf8(title)); }
};
