#pragma once

#include "platform/base/editmask.h"
#include "platform/base/export.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <utility>

// A small VCL-like layer over Qt Widgets: the controls a form description creates, with the
// settings and events the screens use.
//
// Events are std::function members bound in the form description with Bind(), so a renamed
// handler fails to compile. Their semantics:
//  - OnChange runs when the control's text changes, by typing or by code, and not when the
//    same text is written again.
//  - OnExit runs when the focus moves from the control to another control of the same form
//    (not when the window is deactivated, not into another child window or a dialog); the
//    handler may move the focus back, and a control that holds the focus only while an exit
//    handler moves it back gets no exit of its own.
//  - OnKeyPress sees the typed character (Backspace as '\b', Enter as '\r') and may replace
//    it, by QChar() to swallow it.
//  - OnClick runs on a click by the user.
// Events the user triggers run inside RunHandler, the boundary no exception crosses. Events
// that code triggers (SetText, Clear, SetChecked, Click) call the handler directly, so an
// exception reaches the calling code.

class QAbstractButton;
class TForm;

using TNotifyEvent = std::function<void(QObject* sender)>;
using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

// A handler of an object as an event: Bind(this, &TfrmX::medCdEmpresaExit).
template <class C, class R, class... A>
auto Bind(C* self, R (C::*handler)(A...)) {
  return [self, handler](A... args) { (self->*handler)(std::forward<A>(args)...); };
}

// Font and colour roles of the controls.
enum class TFontKind { Form, Bold };
// Background colour: the window default, the info colour (tooltip base) of input edits, or
// the button face of name displays.
enum class TColorKind { Default, Info, ButtonFace };

HOSTKIT_EXPORT QFont ControlFont(TFontKind kind);

// What every control has beside its Qt widget. A control is a QWidget that also derives
// from TControl; TControl::Of finds it for a widget.
class HOSTKIT_EXPORT TControl {
public:
  explicit TControl(QWidget* self);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  QString Name;
  // Position among the siblings in the tab order; -1: after those that have one.
  int TabOrder = -1;
  TNotifyEvent OnExit;
  // The lookup button that F4 opens while this control has the focus (set by the button).
  QPointer<QAbstractButton> LookupButton;

  QWidget* Widget() const { return m_self; }
  void SetBounds(int left, int top, int width, int height);
  // The control's own enabled setting (a control in a disabled group keeps its own).
  bool Enabled() const;
  void SetEnabled(bool value);
  bool Visible() const;
  void SetVisible(bool value);
  void SetFocus();
  bool Focused() const;
  QString Hint() const;
  void SetHint(const QString& hint);
  void SetFontKind(TFontKind kind);
  TColorKind Color() const { return m_color; }
  void SetColor(TColorKind color);

  // The control a widget belongs to: the widget itself or its nearest ancestor that is a
  // control, stopping at windows. nullptr when none.
  static TControl* Of(QWidget* widget);

protected:
  // The key handling of the input controls: F4 clicks LookupButton when the control has
  // one; a character key runs onKeyPress first (when bound), which may swallow or replace
  // it; Enter that passes moves to the next control in tab order; every other key goes to
  // deliver, the widget's own handling.
  void ProcessKey(QKeyEvent* event, const TKeyPressEvent& onKeyPress,
                  const std::function<void(QKeyEvent*)>& deliver);

private:
  QWidget* m_self;
  TColorKind m_color = TColorKind::Default;
};

class HOSTKIT_EXPORT TLabel : public QLabel, public TControl {
  Q_OBJECT
public:
  explicit TLabel(QWidget* parent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
};

// A line edit with an edit mask in the three-field syntax ("99;0; "). Text() is what the
// mask gives (without literals when the second field is 0); SetText places a text given
// that way into the mask.
class HOSTKIT_EXPORT TMaskEdit : public QLineEdit, public TControl {
  Q_OBJECT
public:
  explicit TMaskEdit(QWidget* parent = nullptr);

  QString EditMask() const { return m_mask.source(); }
  // Sets the mask (empty: none). The text is kept as far as the new mask takes it.
  void SetEditMask(const QString& mask);
  int MaxLength() const { return maxLength(); }
  void SetMaxLength(int length) { setMaxLength(length); }

  QString Text() const;
  void SetText(const QString& text);
  void Clear() { SetText(QString()); }
  // The text as a reader speaks it: empty while no position is filled in, else the text
  // shown with each unfilled position as a space (as long as the text shown, so that the
  // reader's offsets are those of the cursor).
  QString ReaderText() const;

  TNotifyEvent OnChange;
  TKeyPressEvent OnKeyPress;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  // A click right of what is filled in puts the cursor on the first unfilled position, as
  // entering by Tab does; past the end of the mask every typed character would be refused.
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Runs OnChange when Text() differs from the last text seen; direct from code, inside
  // RunHandler when the user typed.
  void NotifyChange(bool byUser);

private:
  ::EditMask m_mask;
  QString m_lastText;
};

// A plain edit (the name displays are disabled plain edits).
class HOSTKIT_EXPORT TEdit : public QLineEdit, public TControl {
  Q_OBJECT
public:
  explicit TEdit(QWidget* parent = nullptr);
  QString Text() const { return text(); }
  void SetText(const QString& text);
  void Clear() { SetText(QString()); }
  int MaxLength() const { return maxLength(); }
  void SetMaxLength(int length) { setMaxLength(length); }

  TNotifyEvent OnChange;
  TKeyPressEvent OnKeyPress;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void NotifyChange(bool byUser);
  QString m_lastText;
};

class HOSTKIT_EXPORT TCheckBox : public QCheckBox, public TControl {
  Q_OBJECT
public:
  explicit TCheckBox(QWidget* parent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  bool Checked() const { return isChecked(); }
  // A change of the check state by code runs OnClick directly.
  void SetChecked(bool value);
  TNotifyEvent OnClick;

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class HOSTKIT_EXPORT TRadioButton : public QRadioButton, public TControl {
  Q_OBJECT
public:
  explicit TRadioButton(QWidget* parent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  bool Checked() const { return isChecked(); }
  // Checking an unchecked button by code runs OnClick directly; unchecking runs nothing.
  void SetChecked(bool value);
  // A click by code: checks the button and runs OnClick directly. Nothing when disabled.
  void Click();
  bool TabStop = false;
  TNotifyEvent OnClick;

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

enum class TComboBoxStyle { DropDown, DropDownList };

// A combo box. OnChange runs when the user picks an item with another text, and when code
// sets another text with SetText; SetItemIndex by code runs nothing (a form can select its
// first item at creation without running its change rule).
class HOSTKIT_EXPORT TComboBox : public QComboBox, public TControl {
  Q_OBJECT
public:
  explicit TComboBox(QWidget* parent = nullptr);
  // A box made with its style at once: a list-only box never makes the edit part it would
  // give up.
  TComboBox(QWidget* parent, TComboBoxStyle style);
  void SetStyle(TComboBoxStyle style);
  TComboBoxStyle Style() const { return m_style; }
  QStringList Items() const;
  void SetItems(const QStringList& items);
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int index);
  int ItemHeight = 13;
  QString Text() const { return currentText(); }
  void SetText(const QString& text);
  TNotifyEvent OnChange;

  // Opening the list with nothing chosen puts the first item under the cursor, so Enter or
  // a click picks from the top rather than from nowhere.
  void showPopup() override;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void UserPicked();
  TComboBoxStyle m_style = TComboBoxStyle::DropDown;
  QString m_lastText;
};

class HOSTKIT_EXPORT TGroupBox : public QGroupBox, public TControl {
  Q_OBJECT
public:
  explicit TGroupBox(QWidget* parent = nullptr);
  QString Caption() const { return title(); }
  void SetCaption(const QString& caption) { setTitle(caption); }

protected:
  void paintEvent(QPaintEvent* event) override;
};

class HOSTKIT_EXPORT TPanel : public QFrame, public TControl {
  Q_OBJECT
public:
  explicit TPanel(QWidget* parent = nullptr);
};

class HOSTKIT_EXPORT TBevel : public QFrame, public TControl {
  Q_OBJECT
public:
  explicit TBevel(QWidget* parent = nullptr);
};

// A notebook: pages of which one shows at a time, each a container for controls.
class HOSTKIT_EXPORT TNotebook : public QStackedWidget, public TControl {
  Q_OBJECT
public:
  explicit TNotebook(QWidget* parent = nullptr);
  // Adds a page with its caption and returns it (the parent of the page's controls).
  QWidget* AddPage(const QString& caption);
  QWidget* Page(int index) const { return widget(index); }
  QStringList Pages() const { return m_captions; }
  int PageIndex() const { return currentIndex(); }
  void SetPageIndex(int index) { setCurrentIndex(index); }

private:
  QStringList m_captions;
};

// A flat command button with a caption and an optional icon. Tab reaches it (a click does not
// take the focus); Space or Enter clicks it then, or opens its menu when it has one. An "&"
// in the caption marks its mnemonic.
class HOSTKIT_EXPORT TSpeedButton : public QToolButton, public TControl {
  Q_OBJECT
public:
  explicit TSpeedButton(QWidget* parent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  // A click by code: runs OnClick directly. Nothing when disabled.
  void Click();
  TNotifyEvent OnClick;

protected:
  void keyPressEvent(QKeyEvent* event) override;
};
