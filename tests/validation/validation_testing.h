#pragma once

// The screen as a person uses it: created the way IniProc creates it, shown and active, on
// the demo company database and an application server started in the test process. Keys
// are typed into the real edits and the focus moves as it does for a person; messages and
// picks go through a recording interaction that also notes where the focus was when each
// message showed.

#include "appserver/embedded.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/environment.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace validationtest {

// The demo database and the embedded server, for the whole test run.
class DemoEnvironment : public ::testing::Environment {
public:
  void SetUp() override;
  void TearDown() override;
};

const DatabaseSettings& DemoDatabase();
int DemoServerPort();
// Runs statements on the demo database through the shared connection.
void Exec(const QStringList& statements);

// Messages with the control that had the focus when each showed; picks as scripted.
class ScreenInteraction final : public IUserInteraction {
public:
  struct Shown {
    bool error;
    QString text;
    QString focus;  // name of the focused control when the message showed
  };
  std::vector<Shown> shown;
  RecordingInteraction picks;  // scripted picks and the requests of every dialog

  void ShowError(const QString& text) override;
  void ShowInfo(const QString& text) override;
  std::optional<int> PickRow(const SearchRequest& request) override;
  std::optional<QStringList> PickList(const ListRequest& request) override;
  std::optional<int> Ask(const QString& text, const QStringList& answers) override;
  std::optional<QString> AskText(const TextRequest& request) override;
  std::optional<QString> PickName(const NameRequest& request) override;

  QStringList Texts() const;
};

// Name of the control that has the focus ("" when none).
QString Focused();

enum class Command { Print, Preview, SaveAs, Edit };
const char* CommandName(Command c);
inline const std::vector<Command> kAllCommands{Command::Print, Command::Preview, Command::SaveAs,
                                               Command::Edit};

class ScreenTest : public ::testing::Test {
protected:
  ScreenInteraction ui;
  TfrmRegApurContrib* form = nullptr;

  void SetUp() override;
  void TearDown() override;

  // Creates the screen anew (after a change of the product picture, say).
  void Recreate();
  void Choose(const char* title);
  // Puts the focus into an edit and types the text key by key.
  void Type(TMaskEdit* edit, const QString& text);
  // Clears an edit by keys, then types.
  void Retype(TMaskEdit* edit, const QString& text);
  // Leaves the focused control with Tab.
  void Tab();
  // Moves the focus to a control as a click would.
  void FocusOn(TControl* control);
  // Clicks a lookup button with the mouse.
  void Click(QWidget* button);
  // Gives an output command as a click on its button; true when the report form took over.
  bool Run(Command command);
  // A filled form for "Registro de Entradas por Item - Contribuições (Excel)" that passes:
  // company 01, tax 50, January 2025, products 1.01.001 to 1.02.003, level 2, branch list.
  void FillItemReport();
  // The same for "Registro de Apuração Contribuições" on the book page (book 1).
  void FillBookReport();
};

}  // namespace validationtest
