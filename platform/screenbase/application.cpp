#include "platform/screenbase/application.h"

#include "platform/ui/accessibility.h"
#include "platform/ui/dispatch.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <utility>

TApplication& Application() {
  static TApplication application;
  return application;
}

void TApplication::SetMdiArea(QMdiArea* area) {
  QObject::disconnect(m_activation);
  m_area = area;
  if (!area) return;
  m_activation =
      QObject::connect(area, &QMdiArea::subWindowActivated, area, [](QMdiSubWindow* sub) {
        if (!sub) return;
        if (auto* form = qobject_cast<TForm*>(sub->widget())) form->RaiseActivate();
      });
}

void TApplication::Adopt(TForm* form) {
  form->m_creating = true;
  // A reader goes through the form row by row, as the eye does.
  SetReadingOrder(form);
  // A form opens with the focus on its first control that takes input.
  form->FocusFirstControl();
  if (m_area && form->FormStyle == TFormStyle::MDIChild) {
    Qt::WindowFlags flags = Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint;
    QMdiSubWindow* sub = m_area->addSubWindow(form, flags);
    sub->setOption(QMdiSubWindow::RubberBandResize, false);
    sub->setWindowTitle(form->windowTitle());
    form->m_subWindow = sub;
    // The frame takes the size of the client area and keeps it.
    sub->adjustSize();
    sub->setFixedSize(sub->sizeHint());
    // The stored position, kept inside the area so the whole window can be seen.
    const QSize room = m_area->viewport()->size();
    const int x = std::max(0, std::min(form->Left, room.width() - sub->width()));
    const int y = std::max(0, std::min(form->Top, room.height() - sub->height()));
    sub->move(x, y);
    sub->hide();
  }
  try {
    form->RaiseCreate();
  } catch (...) {
    form->m_creating = false;
    throw;
  }
  form->m_creating = false;
  if (m_area && form->VisibleAtCreation && form->m_subWindow) form->m_subWindow->show();
  // Activated while it was being created: the activation it missed, now that it is whole.
  if (std::exchange(form->m_activationWaits, false)) {
    const bool active = form->m_subWindow ? m_area && m_area->activeSubWindow() == form->m_subWindow
                                          : form->isActiveWindow();
    if (active) form->RaiseActivate();
  }
}

void TApplication::Discard(TForm* form) {
  if (QMdiSubWindow* sub = form->SubWindow()) {
    sub->setWidget(nullptr);
    delete sub;
  }
  delete form;
}

void TApplication::SetCursor(int cursor) {
  if (cursor == m_cursor) return;
  if (m_cursor == crHourGlass) QApplication::restoreOverrideCursor();
  if (cursor == crHourGlass) QApplication::setOverrideCursor(Qt::WaitCursor);
  m_cursor = cursor;
}
