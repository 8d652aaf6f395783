#pragma once

#include "platform/base/export.h"

#include <QString>

#include <exception>

// The kit's exception family. Message() is the sentence fit to show a user.
class HOSTKIT_EXPORT Exception : public std::exception {
public:
  explicit Exception(QString message);
  ~Exception() override;
  const QString& Message() const noexcept { return m_message; }
  const char* what() const noexcept override { return m_utf8.constData(); }

private:
  QString m_message;
  QByteArray m_utf8;
};

// Ends the running action without a further message: the event dispatch catches it silently.
// MensErro(text, true) shows its text first and then raises EAbort carrying the same text.
class HOSTKIT_EXPORT EAbort : public Exception {
public:
  using Exception::Exception;
  ~EAbort() override;
};

// A failure of the company database (open, prepare, execute, fetch).
class HOSTKIT_EXPORT EDatabaseError : public Exception {
public:
  using Exception::Exception;
  ~EDatabaseError() override;
};

// The database refused the user name or the password: the user may try again.
class HOSTKIT_EXPORT ELoginRefused : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
  ~ELoginRefused() override;
};

// A failure reaching the application server or an error reply from it.
class HOSTKIT_EXPORT EServerError : public Exception {
public:
  EServerError(QString message, int code = 0);
  ~EServerError() override;
  int Code() const noexcept { return m_code; }

private:
  int m_code;
};

// A text that does not convert to the value asked for (integer, date).
class HOSTKIT_EXPORT EConvertError : public Exception {
public:
  using Exception::Exception;
  ~EConvertError() override;
};
