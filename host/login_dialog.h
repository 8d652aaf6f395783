#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
struct DatabaseSettings;

// The login of the company database on a database server: "Usuário" and "Senha", with the
// database named above them and, after a refused attempt, why in red. What is typed goes to
// the settings handed in, in memory only.
class LoginDialog : public QDialog {
  Q_OBJECT
public:
  LoginDialog(const DatabaseSettings& database, const QString& error, QWidget* parent = nullptr);
  QString User() const;
  QString Password() const;
  QLineEdit* UserEdit() const { return m_user; }
  QLineEdit* PasswordEdit() const { return m_password; }
  QLabel* ErrorLabel() const { return m_error; }

  // The host's prompt: the dialog, modal; false when the user gives up.
  static bool Ask(DatabaseSettings& database, const QString& error);

private:
  QLineEdit* m_user;
  QLineEdit* m_password;
  QLabel* m_error;
};
