#include "platform/ui/form.h"

#include "platform/ui/dispatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

#include <algorithm>
#include <climits>

namespace {

class FocusRingWidget final : public QWidget {
public:
  explicit FocusRingWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
  }
};

}  // namespace

TForm::TForm(QWidget* parent) : QWidget(parent) {
  setFont(ControlFont(TFontKind::Form));
}

TForm::~TForm() {
  // Handlers bound to the form must not run while it goes.
  m_closingByCode = true;
  m_components.clear();
}

void TForm::SetCaption(const QString& caption) {
  // A deep copy: the caption may come from a module's read-only data, and the window title
  // can outlive the module's code in Qt's own structures.
  const QString copy(caption.constData(), caption.size());
  setWindowTitle(copy);
  if (m_subWindow) m_subWindow->setWindowTitle(copy);
}

void TForm::SetClientSize(int width, int height) {
  resize(width, height);
  if (BorderStyle == TBorderStyle::Single) setFixedSize(width, height);
}

QWidget* TForm::Frame() const {
  if (m_subWindow) return m_subWindow;
  return const_cast<TForm*>(this);
}

void TForm::Show() {
  QWidget* frame = Frame();
  frame->show();
  frame->raise();
  // Shown again, the form keeps the control the user was in.
  if (!focusWidget()) FocusFirstControl();
  if (m_subWindow) {
    if (QMdiArea* area = m_subWindow->mdiArea()) area->setActiveSubWindow(m_subWindow);
  } else {
    activateWindow();
  }
}

void TForm::FocusFirstControl() {
  for (QWidget* w : ApplyTabOrder()) {
    if (w->isEnabled() && w->isVisibleTo(this)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

TWindowState TForm::WindowState() const {
  const Qt::WindowStates s = Frame()->windowState();
  if (s & Qt::WindowMinimized) return TWindowState::wsMinimized;
  if (s & Qt::WindowMaximized) return TWindowState::wsMaximized;
  return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
  QWidget* frame = Frame();
  switch (state) {
    case TWindowState::wsNormal:
      frame->showNormal();
      break;
    case TWindowState::wsMinimized:
      frame->showMinimized();
      break;
    case TWindowState::wsMaximized:
      frame->showMaximized();
      break;
  }
}

void TForm::Close() {
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  ApplyCloseAction(action, nullptr);
}

void TForm::ApplyCloseAction(TCloseAction action, QCloseEvent* event) {
  // No exit events while the form goes out of sight.
  const bool wasClosing = m_closingByCode;
  m_closingByCode = true;
  switch (action) {
    case caNone:
      if (event) event->ignore();
      break;
    case caMinimize:
      if (event) event->ignore();
      Frame()->showMinimized();
      break;
    case caHide:
      if (event) event->ignore();
      Frame()->hide();
      break;
    case caFree:
      if (event) event->accept();
      Frame()->hide();
      Frame()->deleteLater();
      break;
  }
  m_closingByCode = wasClosing;
}

void TForm::closeEvent(QCloseEvent* event) {
  if (m_closingByCode) {
    event->accept();
    return;
  }
  // A close asked by the user (the frame's close button, the system menu).
  TCloseAction action = caHide;
  const bool ok = !OnClose || RunHandler([&] { OnClose(this, action); });
  if (!ok) {
    event->ignore();
    return;
  }
  ApplyCloseAction(action, event);
}

bool TForm::event(QEvent* e) {
  // A form without an MDI area is a window of its own and is activated as one.
  if (e->type() == QEvent::WindowActivate && isWindow()) RaiseActivate();
  return QWidget::event(e);
}

void TForm::RaiseActivate() {
  if (m_creating) {
    m_activationWaits = true;
    return;
  }
  if (OnActivate) RunHandler([this] { OnActivate(this); });
}

void TForm::RaiseCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::ShowFocusRing(QWidget* widget) {
  TControl* control = widget ? TControl::Of(widget) : nullptr;
  QWidget* target = control ? control->Widget() : nullptr;
  QWidget* parent = target && target != this ? target->parentWidget() : nullptr;
  if (!parent) {
    if (m_focusRing) m_focusRing->hide();
    return;
  }
  if (!m_focusRing) {
    m_focusRing = new FocusRingWidget(parent);
  } else if (m_focusRing->parentWidget() != parent) {
    m_focusRing->setParent(parent);
  }
  m_focusRing->setGeometry(target->geometry().adjusted(-2, -2, 2, 2));
  m_focusRing->raise();
  m_focusRing->show();
}

TControl* TForm::ActiveControl() const {
  QWidget* w = m_lastFocus ? m_lastFocus.data() : focusWidget();
  return w ? TControl::Of(w) : nullptr;
}

TControl* TForm::FindControlNamed(const QString& name) const {
  for (QWidget* w : findChildren<QWidget*>()) {
    auto* c = dynamic_cast<TControl*>(w);
    if (c && c->Name == name && TForm::Of(w) == this) return c;
  }
  return nullptr;
}

TForm* TForm::Of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* f = qobject_cast<TForm*>(w)) return f;
    if (w->isWindow()) break;
  }
  return nullptr;
}

namespace {

// The child widgets of a container in tab order: controls by TabOrder, the others after
// them in creation order. A notebook's pages are containers in page order.
QList<QWidget*> orderedChildren(QWidget* container) {
  QList<QWidget*> children;
  for (QObject* o : container->children()) {
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) children << w;
  }
  if (auto* stack = qobject_cast<QStackedWidget*>(container)) {
    children.clear();
    for (int i = 0; i < stack->count(); ++i) children << stack->widget(i);
    return children;
  }
  std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
    const TControl* ca = dynamic_cast<TControl*>(a);
    const TControl* cb = dynamic_cast<TControl*>(b);
    const int ta = ca && ca->TabOrder >= 0 ? ca->TabOrder : INT_MAX;
    const int tb = cb && cb->TabOrder >= 0 ? cb->TabOrder : INT_MAX;
    return ta < tb;
  });
  return children;
}

void collect(QWidget* container, QList<QWidget*>& out) {
  const bool pages = qobject_cast<QStackedWidget*>(container) != nullptr;
  for (QWidget* w : orderedChildren(container)) {
    // Inner parts of a control (a date edit's button) have no place of their own.
    if (!pages && !dynamic_cast<TControl*>(w)) continue;
    if (pages || dynamic_cast<TGroupBox*>(w) || dynamic_cast<TPanel*>(w) ||
        dynamic_cast<TNotebook*>(w)) {
      collect(w, out);
    } else if (w->focusPolicy() & Qt::TabFocus) {
      out << w;
    }
  }
}

}  // namespace

QList<QWidget*> TForm::ApplyTabOrder() {
  QList<QWidget*> chain;
  collect(this, chain);
  for (int i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
  return chain;
}
