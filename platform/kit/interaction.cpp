/*
 * Routes messages, questions and picks through one replaceable object. UserInteraction returns the
 * object set last, or a built-in one that opens modal windows when none is set. Callers ask for it
 * at the moment of use, so a replacement takes effect from the next call. Installing one also
 * directs event handler errors to the same place.
 */
#include "platform/kit/interaction.h"

#include "platform/kit/listdialog.h"
#include "platform/kit/namedialog.h"
#include "platform/kit/searchdialog.h"
#include "platform/ui/dispatch.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

IUserInteraction::~IUserInteraction() = default;

void IUserInteraction::ShowWarning(const QString& text) {
  ShowInfo(text);
}

// The base versions of the optional prompts answer nothing, which callers treat as a cancel, so an
// implementation without windows need not override them.
std::optional<int> IUserInteraction::Ask(const QString&, const QStringList&) {
  return std::nullopt;
}
std::optional<QString> IUserInteraction::AskText(const TextRequest&) {
  return std::nullopt;
}
std::optional<QString> IUserInteraction::PickName(const NameRequest&) {
  return std::nullopt;
}

namespace {

QWidget* DialogParent() {
  // Null when no window of the application is active; the dialog then opens without a parent.
  return QApplication::activeWindow();
}

// The kit's own modal windows: message boxes, the search dialog and the list dialog.
class ModalInteraction final : public IUserInteraction {
public:
  void ShowError(const QString& text) override {
    QMessageBox::critical(DialogParent(), QStringLiteral("Erro"), text);
  }
  void ShowInfo(const QString& text) override {
    QMessageBox::information(DialogParent(), QStringLiteral("Informação"), text);
  }
  void ShowWarning(const QString& text) override {
    QMessageBox::warning(DialogParent(), QStringLiteral("Aviso"), text);
  }
  std::optional<int> PickRow(const SearchRequest& request) override {
    // The request is const, so the default parent goes into a copy; a parent chosen by the caller
    // is kept.
    SearchRequest r = request;
    if (!r.parent) r.parent = DialogParent();
    return TSearchDialog::Run(r);
  }
  std::optional<QStringList> PickList(const ListRequest& request) override {
    ListRequest r = request;
    if (!r.parent) r.parent = DialogParent();
    return TListDialog::Run(r);
  }
  std::optional<int> Ask(const QString& text, const QStringList& answers) override {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmação"), text,
                    QMessageBox::NoButton, DialogParent());
    std::vector<QAbstractButton*> buttons;
    // With two or more answers the last gets RejectRole, and Qt takes a sole reject button as the
    // one Esc presses. For "Excluir" and "Cancelar", Esc therefore yields index 1. A single answer
    // gets AcceptRole.
    for (qsizetype i = 0; i < answers.size(); ++i)
      buttons.push_back(box.addButton(answers[i], i + 1 == answers.size() && answers.size() > 1
                                                      ? QMessageBox::RejectRole
                                                      : QMessageBox::AcceptRole));
    // An empty answer list has no front element; no index can match later, so the result is then
    // nothing.
    if (!buttons.empty()) box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box.exec();
    // The clicked button is matched by pointer, because exec's return value for custom buttons
    // does not give their position.
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) return int(i);
    return std::nullopt;
  }
  std::optional<QString> AskText(const TextRequest& request) override {
    QInputDialog dialog(request.parent ? request.parent : DialogParent());
    dialog.setWindowTitle(request.title);
    dialog.setLabelText(request.prompt);
    dialog.setTextValue(request.text);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancelar"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Confirming an empty line returns an empty string, which differs from the nothing of a
    // cancel.
    return dialog.textValue().trimmed();
  }
  std::optional<QString> PickName(const NameRequest& request) override {
    NameRequest r = request;
    if (!r.parent) r.parent = DialogParent();
    return TNameDialog::Run(r);
  }
};

// Not owned: whoever sets an object must replace it or pass nullptr before destroying it.
IUserInteraction* g_current = nullptr;

// Looks up the interaction on each call, so the registered presenter needs no update when the
// interaction changes.
void showThroughInteraction(const QString& text) {
  UserInteraction().ShowError(text);
}

}  // namespace

IUserInteraction& UserInteraction() {
  static ModalInteraction modal;
  return g_current ? *g_current : modal;
}

void SetUserInteraction(IUserInteraction* interaction) {
  // From the first replacement on, the errors of event handlers go the same way.
  SetHandlerErrorPresenter(&showThroughInteraction);
  // Passing nullptr brings back the modal windows, while the error presenter stays installed and
  // then shows its errors through them.
  g_current = interaction;
}
