/*
 * Lets the user pick one of a list of names, and delete names when the request supplies a remove
 * callback. The list items carry the plain names, which both the result and the deletion read
 * back. Deleting asks for confirmation through UserInteraction, calls the callback and drops the
 * item only if it reports success. Run returns the current name once the dialog is accepted.
 */
#include "platform/kit/namedialog.h"

#include "platform/ui/dispatch.h"
#include "platform/ui/look.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TNameDialog::TNameDialog(const NameRequest& request) : QDialog(request.parent), m_request(request) {
  setWindowTitle(request.title);
  setModal(true);
  m_list = new QListWidget(this);
  for (int i = 0; i < request.names.size(); ++i) {
    const QString& name = request.names[i];
    // value gives an empty string past the end, so details may be shorter than names.
    const QString detail = request.details.value(i);
    auto* item = new QListWidgetItem(
        detail.isEmpty() ? name : QStringLiteral("%1 — %2").arg(name, detail), m_list);
    // The shown text may include the detail, as in "Maio — 10 itens", so the bare name "Maio" is
    // kept apart for lookups.
    item->setData(Qt::UserRole, name);
  }
  m_list->setCurrentRow(request.names.isEmpty() ? -1 : 0);

  auto* buttons = new QDialogButtonBox(this);
  m_load = buttons->addButton(QStringLiteral("&Carregar"), QDialogButtonBox::AcceptRole);
  m_load->setDefault(true);
  m_remove = buttons->addButton(QStringLiteral("&Excluir"), QDialogButtonBox::ActionRole);
  m_remove->setVisible(static_cast<bool>(request.remove));
  buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (m_list->currentItem()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_remove, &QPushButton::clicked, this, &TNameDialog::removeCurrent);
  connect(m_list, &QListWidget::itemActivated, this, [this] { accept(); });
  // Connected only after the buttons exist, because updateButtons uses them. The first row was
  // selected before this, so the constructor also calls updateButtons itself.
  connect(m_list, &QListWidget::currentRowChanged, this, &TNameDialog::updateButtons);
  m_list->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addWidget(buttons);
  ResizeWithinScreen(this, QSize(520, 320));
  updateButtons();
  m_list->setFocus();
}

void TNameDialog::updateButtons() {
  const bool any = m_list->currentItem() != nullptr;
  m_load->setEnabled(any);
  m_remove->setEnabled(any);
}

void TNameDialog::removeCurrent() {
  QListWidgetItem* item = m_list->currentItem();
  // The Delete key reaches this method too, even when the list is empty.
  if (!item || !m_request.remove) return;
  const QString name = item->data(Qt::UserRole).toString();
  const QString question = m_request.removeQuestion.isEmpty() ? QStringLiteral("Excluir '%1'?")
                                                              : m_request.removeQuestion;
  const std::optional<int> answer = UserInteraction().Ask(
      question.arg(name), {QStringLiteral("Excluir"), QStringLiteral("Cancelar")});
  // An empty optional also differs from 0, so closing the question keeps the name just as
  // "Cancelar" does.
  if (answer != 0) return;
  // Inside the dialog's own event loop: a failure is shown here and the name stays.
  bool removed = false;
  RunHandler([&] { removed = m_request.remove(name); });
  // Deleting a QListWidgetItem also takes it out of its list.
  if (removed) delete item;
  updateButtons();
}

bool TNameDialog::eventFilter(QObject* watched, QEvent* event) {
  // Without a remove callback the Delete key is left to the list's normal handling.
  if (watched == m_list && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && m_request.remove) {
    removeCurrent();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

std::optional<QString> TNameDialog::Run(const NameRequest& request) {
  TNameDialog dialog(request);
  // The current item is checked again because deletions may have emptied the list.
  if (dialog.exec() != QDialog::Accepted || !dialog.List()->currentItem()) return std::nullopt;
  return dialog.List()->currentItem()->data(Qt::UserRole).toString();
}
