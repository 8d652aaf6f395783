/*
 * Asks for a database user and password in a modal form and hands them to the caller's settings
 * once the form is accepted. Ask builds a new dialog for each attempt, so the reason for a refused
 * login arrives as the error text of a fresh form, whose user field starts from the settings.
 */
#include "host/login_dialog.h"

#include "platform/db/settings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(const DatabaseSettings& database, const QString& error, QWidget* parent)
    : QDialog(parent),
      m_user(new QLineEdit(this)),
      m_password(new QLineEdit(this)),
      m_error(new QLabel(error, this)) {
  setWindowTitle(QStringLiteral("Entrar no banco de dados"));
  auto* layout = new QVBoxLayout(this);
  auto* which = new QLabel(
      QStringLiteral("Banco de dados da empresa: %1").arg(database.Describe().toHtmlEscaped()),
      this);
  which->setObjectName(QStringLiteral("lblBanco"));
  which->setWordWrap(true);
  layout->addWidget(which);
  auto* form = new QFormLayout;
  m_user->setObjectName(QStringLiteral("edtUsuario"));
  m_user->setText(database.user);
  m_password->setObjectName(QStringLiteral("edtSenha"));
  m_password->setEchoMode(QLineEdit::Password);
  // addRow makes each field the buddy of its label, so the ampersands let Alt+U and Alt+S jump to
  // the fields.
  form->addRow(QStringLiteral("&Usuário:"), m_user);
  form->addRow(QStringLiteral("&Senha:"), m_password);
  layout->addLayout(form);
  m_error->setObjectName(QStringLiteral("lblErro"));
  m_error->setStyleSheet(QStringLiteral("color: #b00020"));
  m_error->setWordWrap(true);
  // Hidden at the first attempt, the label takes no room in the layout.
  m_error->setVisible(!error.isEmpty());
  layout->addWidget(m_error);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Entrar"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // A user already named: the password is what is left to type.
  (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

QString LoginDialog::User() const {
  return m_user->text().trimmed();
}

QString LoginDialog::Password() const {
  // Returned as typed, unlike the user name: spaces at either end may belong to a password.
  return m_password->text();
}

// The settings change only after the form is accepted; when the user cancels they keep what they
// held.
bool LoginDialog::Ask(DatabaseSettings& database, const QString& error) {
  LoginDialog dialog(database, error);
  if (dialog.exec() != QDialog::Accepted) return false;
  database.user = dialog.User();
  database.password = dialog.Password();
  return true;
}
