#pragma once

#include "platform/host/dtmdbgeral.h"
#include "platform/kit/environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Processes events until cond holds or timeoutMs passed; returns cond.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!cond() && clock.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

// Runs act on the next modal window once it shows (for code that calls exec()).
inline void WhenModalShows(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      act(modal);
    }
  });
  poll->start();
}

// A person's double click: press and release, then the double-click event (QTest's own
// mouseDClick sends the last alone, which item views ignore).
inline void DoubleClick(QWidget* widget, QPoint pos) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
}

// Types text as keys; characters outside ASCII (which QTest cannot name) go as text events.
inline void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    if (c.unicode() < 128) {
      QTest::keyClicks(widget, QString(c));
    } else {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(widget, &release);
    }
  }
}

// The demo company database, created once per test run, open in dtmDBGeral (the product
// picture is read from it).
inline void OpenDemoDatabase() {
  static std::unique_ptr<QTemporaryDir> dir;
  if (dir) return;
  dir = std::make_unique<QTemporaryDir>();
  DatabaseSettings settings;
  settings.engine = DatabaseSettings::Engine::SQLite;
  settings.path = dir->filePath(QStringLiteral("kit_demo.db"));
  CreateDemoDatabase(settings);
  dtmDBGeral().Open(settings);
  ResetPictures();
}
