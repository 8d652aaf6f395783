#include "platform/ui/focus.h"

#include "platform/ui/controls.h"
#include "platform/ui/dispatch.h"
#include "platform/ui/form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace {
QPointer<FocusDispatcher> g_dispatcher;
}

FocusDispatcher::FocusDispatcher(QObject* parent) : QObject(parent) {
  connect(qApp, &QApplication::focusChanged, this, &FocusDispatcher::focusChanged);
}

void FocusDispatcher::Install() {
  if (g_dispatcher || !qApp) return;
  g_dispatcher = new FocusDispatcher(qApp);
}

bool FocusDispatcher::InExit() {
  return g_dispatcher && g_dispatcher->m_inExit;
}

FocusDispatcher::Quiet::Quiet() : m_was(g_dispatcher && g_dispatcher->m_inExit) {
  if (g_dispatcher) g_dispatcher->m_inExit = true;
}

FocusDispatcher::Quiet::~Quiet() {
  if (g_dispatcher) g_dispatcher->m_inExit = m_was;
}

void FocusDispatcher::focusChanged(QWidget* /*old*/, QWidget* now) {
  // The window lost the focus: no exit, the form keeps its last control.
  if (!now) return;
  TForm* form = TForm::Of(now);
  if (!form) return;
  form->ShowFocusRing(now);
  QPointer<QWidget> previous = form->m_lastFocus;
  form->m_lastFocus = now;
  if (m_inExit || form->m_closingByCode || !previous || previous == now) return;
  TControl* left = TControl::Of(previous);
  if (!left || left == TControl::Of(now) || TForm::Of(previous) != form) return;
  if (!left->OnExit) return;
  m_inExit = true;
  QObject* sender = dynamic_cast<QObject*>(left->Widget());
  const TNotifyEvent handler = left->OnExit;
  RunHandler([&] { handler(sender); });
  m_inExit = false;
  // Whatever the handler did, the form now remembers where its focus is, also when a message
  // box of the handler left the window inactive for a moment: the focus it gets back on
  // reactivation is then no move of its own.
  if (QWidget* focus = form->focusWidget(); focus && TForm::Of(focus) == form) {
    form->m_lastFocus = focus;
  }
}

void FocusNextControl(QWidget* widget) {
  // A Tab press takes the window's own focus chain, as the keyboard would.
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &tab);
}
