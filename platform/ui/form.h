#pragma once

#include "platform/base/export.h"
#include "platform/ui/controls.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// What a form does when asked to close: nothing, hide (the form and what was typed stay),
// free (the form is destroyed), minimise.
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TFormStyle { Normal, MDIChild };
enum class TBorderStyle { Sizeable, Single };

using TCloseEvent = std::function<void(QObject* sender, TCloseAction& action)>;

// The base of every form. A form is built by its constructor (its form description), then
// Application().CreateForm runs OnCreate; it lives in a QMdiSubWindow of the host's MDI area,
// or as a window of its own when the application has none.
class HOSTKIT_EXPORT TForm : public QWidget {
  Q_OBJECT
public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  QString Name;
  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption);
  // The client area, fixed for a form with a single border.
  void SetClientSize(int width, int height);
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  // The stored position; the host keeps the child window inside its area.
  int Left = 0;
  int Top = 0;
  TBorderStyle BorderStyle = TBorderStyle::Single;
  TFormStyle FormStyle = TFormStyle::MDIChild;
  // Shown as soon as it is created (in the host's MDI area).
  bool VisibleAtCreation = true;

  TNotifyEvent OnCreate;
  TNotifyEvent OnActivate;
  TCloseEvent OnClose;

  // Shows the form and brings it to the front as the active child window; a form that has
  // not had the focus yet gets it on its first control.
  void Show();
  // Gives the focus to the first control of the tab order that takes input (enabled and not
  // on a hidden page); while the form is not active, it takes the focus on activation.
  void FocusFirstControl();
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  // Asked by code: runs OnClose directly (an exception reaches the caller and nothing
  // closes), then carries out the close action.
  void Close();

  // The control that has (or last had) the focus in this form.
  TControl* ActiveControl() const;
  // The window frame that holds the form: its QMdiSubWindow, or the form itself.
  QWidget* Frame() const;
  QMdiSubWindow* SubWindow() const { return m_subWindow; }

  // Builds Qt's focus chain from the TabOrder of the controls: siblings by TabOrder, the
  // controls of a container (group box, panel, notebook page) where the container stands.
  // Returns the focusable controls in that order.
  QList<QWidget*> ApplyTabOrder();

  // A non-visual component the form owns (queries, data sources, connections, message
  // tables); destroyed with the form, before its controls.
  template <class T, class... A>
  T* MakeComponent(A&&... args) {
    auto owned = std::make_shared<T>(std::forward<A>(args)...);
    T* raw = owned.get();
    m_components.push_back(std::move(owned));
    return raw;
  }

  // The form a widget belongs to (stopping at other windows), or nullptr.
  static TForm* Of(QWidget* widget);

  // The control of this form whose Name is name, or nullptr; a control of that name that is
  // not a T is not found either. Code outside the form (a batch run) reaches the controls
  // of a screen this way, knowing only the kit's classes.
  template <class T = TControl>
  T* FindControl(const QString& name) const {
    return dynamic_cast<T*>(FindControlNamed(name));
  }
  TControl* FindControlNamed(const QString& name) const;

  // Draws a ring around the control a widget belongs to, above its neighbours, so that the
  // focus shows whatever the control's style draws for it (the focus dispatcher calls it on
  // every move of the focus within the form).
  void ShowFocusRing(QWidget* widget);
  // The ring, for tests; nullptr before the first focus.
  QWidget* FocusRing() const { return m_focusRing; }

  // Raised by the application object; user-triggered, so inside RunHandler. An activation
  // that comes while the application object is still creating the form (Qt activates a
  // child window as it is added to an active MDI area) waits for the end of the creation:
  // OnActivate never sees a form whose OnCreate has not run.
  void RaiseActivate();
  // Runs OnCreate directly (the application object calls it once).
  void RaiseCreate();

protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

private:
  friend class TApplication;
  friend class FocusDispatcher;
  void ApplyCloseAction(TCloseAction action, QCloseEvent* event);

  QPointer<QMdiSubWindow> m_subWindow;
  QPointer<QWidget> m_lastFocus;
  QPointer<QWidget> m_focusRing;
  bool m_closingByCode = false;
  bool m_creating = false;         // between adoption and the end of OnCreate
  bool m_activationWaits = false;  // activated while m_creating
  std::vector<std::shared_ptr<void>> m_components;
};
