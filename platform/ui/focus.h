#pragma once

#include "platform/base/export.h"

#include <QObject>

class QWidget;

// The one place where exit events are raised: it watches QApplication::focusChanged and,
// when the focus reaches a control of a form whose last focused control was another one,
// runs that control's OnExit inside RunHandler. Focus changes made while an exit handler
// runs (the handler moving the focus back, a message box) raise no exits of their own.
class HOSTKIT_EXPORT FocusDispatcher : public QObject {
  Q_OBJECT
public:
  // Connects the dispatcher to the application once (controls call it when created).
  static void Install();
  // True while an exit handler runs.
  static bool InExit();

  // While one lives, focus changes raise no exits: for code that fills a form control by
  // control and runs each exit handler itself, once.
  class HOSTKIT_EXPORT Quiet {
  public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

  private:
    bool m_was;
  };

private:
  explicit FocusDispatcher(QObject* parent);
  void focusChanged(QWidget* old, QWidget* now);
  bool m_inExit = false;
};

// Moves the focus from widget to the next control in its window's tab order.
HOSTKIT_EXPORT void FocusNextControl(QWidget* widget);
