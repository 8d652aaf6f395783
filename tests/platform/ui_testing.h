#pragma once

// Helpers of the widget tests.

#include "platform/kit/environment.h"

#include "platform/db/demodatabase.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>

// Processes events until cond holds or timeoutMs passed; returns cond.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!cond() && clock.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

// The demo company database in a temporary folder, made once per test process and open in
// dtmDBGeral (the product picture is read from it).
inline void OpenDemoDatabase() {
  static std::unique_ptr<QTemporaryDir> dir;
  if (dir) return;
  dir = std::make_unique<QTemporaryDir>();
  DatabaseSettings settings;
  settings.engine = DatabaseSettings::Engine::SQLite;
  settings.path = dir->filePath(QStringLiteral("demo.db"));
  CreateDemoDatabase(settings);
  dtmDBGeral().Open(settings);
  ResetPictures();
}

// Readable failure output for Qt texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{';
  for (int i = 0; i < l.size(); ++i) *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
  *os << '}';
}
QT_END_NAMESPACE
