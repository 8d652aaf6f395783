#pragma once

#include "platform/base/export.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;
class TDataSet;

// What the search dialog of a lookup button is asked to show.
struct SearchRequest {
  QString title;                // the button's Title
  TDataSet* dataSet = nullptr;  // open, on its first row, never empty (the button checks first)
  QString fieldNivel;           // product buttons: the fields of a row's level, code and name
  QString fieldCodigo;
  QString fieldNome;
  // The text of the button's associated edit: the dialog opens filtered by it, or, over a
  // list of periods, positioned at the period that holds it (Parse of TypedPeriod).
  QString typedText;
  QWidget* parent = nullptr;
};

// What the multiple-choice list dialog (PesquisaLista) is asked to show.
struct ListRequest {
  QString title;                // the text before the bar
  QString emptyText;            // the text after the bar, shown when there is nothing to list
  TDataSet* dataSet = nullptr;  // open
  QString keyField;
  QStringList checkedKeys;  // keys of the list string handed in
  bool flag = false;        // the dialog's Boolean argument
  QWidget* parent = nullptr;
};

// What a prompt for one line of text asks (the name of a saved variant, say).
struct TextRequest {
  QString title;
  QString prompt;
  QString text;  // proposed, selected so that typing replaces it
  QWidget* parent = nullptr;
};

// A list of names to pick one from (saved variants). remove, when set, lets the user delete a
// name from within the dialog; it returns whether the name went.
struct NameRequest {
  QString title;
  QStringList names;
  QStringList details;  // shown after the name of the same place, when there is one
  std::function<bool(const QString& name)> remove;
  QString removeQuestion;  // asked before remove, "%1" the name
  QWidget* parent = nullptr;
};

// Every message box and every modal pick goes through this one interface, so tests and
// batch runs can record messages and script the picks instead of showing windows.
class HOSTKIT_EXPORT IUserInteraction {
public:
  virtual ~IUserInteraction();
  // An error message (MensErro, errors caught at the event boundary).
  virtual void ShowError(const QString& text) = 0;
  // A notice (for instance the empty-list text of a lookup button).
  virtual void ShowInfo(const QString& text) = 0;
  // Something that went wrong beside the action, which goes on (last values not kept, say).
  // By default shown as a notice.
  virtual void ShowWarning(const QString& text);
  // The search dialog: the index of the picked row of request.dataSet, or nothing when
  // the user cancelled.
  virtual std::optional<int> PickRow(const SearchRequest& request) = 0;
  // The list dialog: the keys of the chosen rows in dialog order, or nothing on cancel.
  virtual std::optional<QStringList> PickList(const ListRequest& request) = 0;
  // A question with the answers offered, first the default; the index of the answer, or
  // nothing when the user closed the question (as a cancel). Without an answer given, an
  // interaction that shows no window answers nothing.
  virtual std::optional<int> Ask(const QString& text, const QStringList& answers);
  // A line of text: what the user typed, blanks trimmed, or nothing on cancel. An interaction
  // that shows no window answers nothing unless scripted.
  virtual std::optional<QString> AskText(const TextRequest& request);
  // One name of the list, or nothing on cancel (likewise).
  virtual std::optional<QString> PickName(const NameRequest& request);
};

// The interaction in force: the one set last, or the kit's own modal dialogs.
HOSTKIT_EXPORT IUserInteraction& UserInteraction();
// Replaces the interaction; nullptr restores the kit's modal dialogs. Not owned.
HOSTKIT_EXPORT void SetUserInteraction(IUserInteraction* interaction);
