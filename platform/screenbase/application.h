#pragma once

#include "platform/base/export.h"
#include "platform/ui/form.h"

#include <QMdiArea>
#include <QPointer>

#include <type_traits>

// Screen cursor values: the hourglass and the default.
inline constexpr int crHourGlass = -11;
inline constexpr int crDefault = 0;

// The application object: creates the forms the application owns and places them in the
// host's MDI area; keeps the screen-wide cursor.
class HOSTKIT_EXPORT TApplication {
public:
  // The MDI area that receives child forms; nullptr: forms are windows of their own (batch
  // runs, tests). Activating a child window raises its form's OnActivate.
  void SetMdiArea(QMdiArea* area);
  QMdiArea* MdiArea() const { return m_area; }

  // Creates a form of class T: the reference is assigned before the creation handlers run,
  // the form is placed in a fixed-size child window (no maximise, no resizing) and its
  // OnCreate runs; a form set visible at creation is then shown. When the constructor or
  // OnCreate raises, the reference is reset to nullptr, the form destroyed and the
  // exception passed on.
  template <class T>
  void CreateForm(T*& reference) {
    static_assert(std::is_base_of_v<TForm, T>);
    reference = nullptr;
    T* form = new T(nullptr);
    reference = form;
    try {
      Adopt(form);
    } catch (...) {
      reference = nullptr;
      Discard(form);
      throw;
    }
  }

  // The screen-wide cursor: crHourGlass sets the wait cursor, crDefault restores.
  void SetCursor(int cursor);
  int Cursor() const { return m_cursor; }

private:
  void Adopt(TForm* form);
  void Discard(TForm* form);
  QPointer<QMdiArea> m_area;
  QMetaObject::Connection m_activation;
  int m_cursor = crDefault;
};

HOSTKIT_EXPORT TApplication& Application();
