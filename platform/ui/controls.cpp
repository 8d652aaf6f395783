/*
 * Builds the controls of the screens as Qt widgets that also carry TControl, which reaches the
 * widget through m_self. Key presses in edits, check boxes, radio buttons and combo boxes pass
 * through TControl::ProcessKey, which deals with the lookup key, the key handler and Enter before
 * Qt's own handling. Handlers run inside RunHandler when the user caused the event and directly
 * when code did, so the calling code meets their exceptions itself. Edits and combo boxes remember
 * the last text seen, so that OnChange runs for a real change and not for each signal.
 */
#include "platform/ui/controls.h"

#include "platform/ui/accessibility.h"
#include "platform/ui/dispatch.h"
#include "platform/ui/focus.h"

#include <qdrawutil.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>

namespace {

// Starts from the application's palette and not the control's, so setting a colour twice does not
// build on the first result.
QColor roleColor(TColorKind kind, QPalette::ColorGroup group) {
  const QPalette app = QApplication::palette();
  switch (kind) {
    case TColorKind::Info:
      // The info colour marks an edit that takes input; a disabled one looks disabled.
      if (group == QPalette::Disabled) return app.color(group, QPalette::Window);
      return app.color(group, QPalette::ToolTipBase);
    case TColorKind::ButtonFace:
      return app.color(group, QPalette::Button);
    case TColorKind::Default:
      break;
  }
  return app.color(group, QPalette::Base);
}

// The character a key event types, as the key-press event sees it; QChar() for keys that
// type nothing (arrows, function keys, Delete).
QChar typedChar(const QKeyEvent* e) {
  // The keys with a fixed character are settled before the event's text is consulted, so both
  // Enter keys give 13 whatever text the event carries.
  switch (e->key()) {
    case Qt::Key_Backspace:
      return QChar(8);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return QChar(13);
    case Qt::Key_Escape:
      return QChar(27);
    case Qt::Key_Delete:
      return QChar();
    default:
      break;
  }
  const QString text = e->text();
  // Character 127 is the delete control character and counts as typing nothing, like the Delete
  // key above.
  if (text.isEmpty() || text.at(0) == QChar(127)) return QChar();
  return text.at(0);
}

// The reverse of typedChar, for an event whose character a handler has replaced. Qt's key codes
// for ASCII letters are those of the capitals, so 'a' gives 65, Qt::Key_A. Beyond ASCII the code
// is unknown and the event's text alone carries the character.
int keyOfChar(QChar c) {
  if (c == QChar(8)) return Qt::Key_Backspace;
  if (c == QChar(13)) return Qt::Key_Return;
  if (c == QChar(27)) return Qt::Key_Escape;
  const QChar up = c.toUpper();
  if (up.unicode() < 128) return up.unicode();
  return Qt::Key_unknown;
}

// Runs a change handler when the text differs from the last one seen: directly when code
// changed it, inside the event boundary when the user did.
void notifyChange(QObject* sender, const QString& now, QString& last, const TNotifyEvent& handler,
                  bool byUser) {
  if (now == last) return;
  // Stored before the handler runs: a handler that sets the same text again finds no difference
  // and the call ends there instead of recursing. It is stored without a handler too, so one
  // assigned later does not hear of an old change.
  last = now;
  if (!handler) return;
  if (byUser) {
    RunHandler([&] { handler(sender); });
  } else {
    handler(sender);
  }
}

}  // namespace

QFont ControlFont(TFontKind kind) {
  // The forms are laid out for "MS Sans Serif" at 11 pixels; where it is not installed the
  QFont f;
  // next family takes its place; a condensed face keeps the captions inside their labels.
  f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                 QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                 QStringLiteral("Sans Serif")});
  // Set in pixels because the controls are placed by pixel bounds; a size in points would vary
  // with the screen's resolution.
  f.setPixelSize(11);
  f.setBold(kind == TFontKind::Bold);
  return f;
}

// TControl --------------------------------------------------------------------------------

TControl::TControl(QWidget* self) : m_self(self) {
  // Runs for every control created; InstallAccessibleControls returns at once after its first
  // success.
  FocusDispatcher::Install();
  InstallAccessibleControls();
}
TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height) {
  m_self->setGeometry(left, top, width, height);
}
// Tells the control's own setting. One that stands in a disabled group box still answers true
// here, where isEnabled() would answer false.
bool TControl::Enabled() const {
  return !m_self->testAttribute(Qt::WA_ForceDisabled);
}
void TControl::SetEnabled(bool value) {
  m_self->setEnabled(value);
}
// As with Enabled, this is the control's own setting: on a parent that is not shown it can be true
// while isVisible() is false.
bool TControl::Visible() const {
  return !m_self->isHidden();
}
void TControl::SetVisible(bool value) {
  m_self->setVisible(value);
}
void TControl::SetFocus() {
  m_self->setFocus(Qt::OtherFocusReason);
}
bool TControl::Focused() const {
  // The focus a form keeps for this control, also while the window is not active.
  QWidget* w = m_self->window();
  return w && w->focusWidget() == m_self;
}
QString TControl::Hint() const {
  return m_self->toolTip();
}
// Kept as the tooltip, which an accessible description set by DescribeEdit reads when the text
// next changes; a new hint alone does not refresh it.
void TControl::SetHint(const QString& hint) {
  m_self->setToolTip(hint);
}
void TControl::SetFontKind(TFontKind kind) {
  m_self->setFont(ControlFont(kind));
}

void TControl::SetColor(TColorKind color) {
  m_color = color;
  QPalette p = m_self->palette();
  // The groups are set one by one because a colour can differ between them: Info takes the window
  // colour when disabled and the tooltip colour otherwise.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Base, roleColor(color, group));
  }
  // A name display is disabled for good; its text must still read as text.
  if (color == TColorKind::ButtonFace) {
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
  }
  m_self->setPalette(p);
}

// Finds the control that a widget belongs to by walking up its parents, so the line edit inside a
// combo box leads to the TComboBox. The window itself is still tested, but nothing above it; a
// null widget gives nullptr.
TControl* TControl::Of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* c = dynamic_cast<TControl*>(w)) return c;
    if (w->isWindow()) break;
  }
  return nullptr;
}

// The order is lookup key, handler, Enter, then the widget. deliver is passed in by each class
// because the base class's keyPressEvent is protected and can be called only from there.
void TControl::ProcessKey(QKeyEvent* event, const TKeyPressEvent& onKeyPress,
                          const std::function<void(QKeyEvent*)>& deliver) {
  // The key counts as handled even when the button is disabled, so it does not go on to the
  // widget. With a modifier, or without a LookupButton, it takes the ordinary path.
  if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier && LookupButton) {
    if (LookupButton->isEnabled()) LookupButton->click();
    event->accept();
    return;
  }
  QChar key = typedChar(event);
  if (!key.isNull() && onKeyPress) {
    // The handler receives key by reference and may change it; this copy shows afterwards whether
    // it did.
    const QChar typed = key;
    QObject* sender = dynamic_cast<QObject*>(m_self);
    // A handler that aborts swallows the key.
    if (!RunHandler([&] { onKeyPress(sender, key); })) key = QChar();
    // Null now means that the handler cleared the key or aborted. Either way nothing is typed, and
    // a cleared Enter does not move the focus.
    if (key.isNull()) {
      event->accept();
      return;
    }
    if (key != typed) {
      if (key == QChar(13)) {
        FocusNextControl(m_self);
        event->accept();
        return;
      }
      // A handler that turns ',' into '.' has the widget receive an event with the key and text of
      // '.'. The new event's acceptance is copied back, since Qt looks at the original to decide
      // whether the parent gets the key.
      QKeyEvent replaced(event->type(), keyOfChar(key), event->modifiers(), QString(key));
      deliver(&replaced);
      event->setAccepted(replaced.isAccepted());
      return;
    }
  }
  // Reached with or without a handler. An Enter left unchanged moves the focus and is not
  // delivered, so the widget's own reaction to it, such as returnPressed, does not occur.
  if (key == QChar(13)) {
    FocusNextControl(m_self);
    event->accept();
    return;
  }
  deliver(event);
}

// TLabel ----------------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent) : QLabel(parent), TControl(this) {
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFont(ControlFont(TFontKind::Bold));
  setForegroundRole(QPalette::WindowText);
}

// TMaskEdit -------------------------------------------------------------------------------

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent), TControl(this) {
  // textEdited is not emitted by setText(), so SetText and SetEditMask report their changes
  // themselves and a change is not taken for the user's.
  connect(this, &QLineEdit::textEdited, this, [this] { NotifyChange(true); });
}

void TMaskEdit::SetEditMask(const QString& mask) {
  // Read while the old mask is still in place, because Text() interprets the display through
  // m_mask. The value is then laid out again under the new mask.
  const QString text = Text();
  m_mask = ::EditMask::Parse(mask);
  setInputMask(m_mask.qtInputMask());
  QLineEdit::setText(m_mask.isEmpty() ? text : m_mask.format(text));
  NotifyChange(false);
}

QString TMaskEdit::Text() const {
  if (m_mask.isEmpty()) return text();
  // Taken from the display text because, under an input mask, QLineEdit::text() leaves out the
  // blanks and the characters would no longer line up with the mask's positions.
  return m_mask.textFromDisplay(displayText());
}

void TMaskEdit::SetText(const QString& value) {
  QLineEdit::setText(m_mask.isEmpty() ? value : m_mask.format(value));
  NotifyChange(false);
}

// Replaces blanks by spaces one for one, so offsets stay those of the display. With '_' as the
// blank, "12/__" reads as "12/" and two spaces, while "__/__" has no filled position and gives an
// empty string.
QString TMaskEdit::ReaderText() const {
  if (m_mask.isEmpty()) return text();
  QString shown = displayText();
  const std::vector<::EditMask::Slot>& positions = m_mask.positions();
  bool filled = false;
  for (int i = 0; i < shown.size() && i < int(positions.size()); ++i) {
    // Literals belong to the mask and do not count as something filled in.
    if (positions[std::size_t(i)].kind == ::EditMask::Kind::Literal) continue;
    if (shown[i] == m_mask.blank()) {
      shown[i] = QLatin1Char(' ');
    } else if (shown[i] != QLatin1Char(' ')) {
      filled = true;
    }
  }
  return filled ? shown : QString();
}

void TMaskEdit::NotifyChange(bool byUser) {
  notifyChange(this, Text(), m_lastText, OnChange, byUser);
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  ProcessKey(event, OnKeyPress, [this](QKeyEvent* e) { QLineEdit::keyPressEvent(e); });
}

// After a click, brings the cursor back to the first blank, so typing goes on where the entry
// stopped: in "12/__/____" a click at the end puts it at 3. A click before that point stays where
// it is, as does a click in a complete entry.
void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // A selection made by dragging is kept; moving the cursor would drop it.
  if (m_mask.isEmpty() || hasSelectedText()) return;
  const QString shown = displayText();
  const std::vector<::EditMask::Slot>& positions = m_mask.positions();
  for (int i = 0; i < int(positions.size()) && i < shown.size(); ++i) {
    if (positions[std::size_t(i)].kind == ::EditMask::Kind::Literal || shown[i] != m_mask.blank())
      continue;
    if (cursorPosition() > i) setCursorPosition(i);
    return;
  }
}

// TEdit -----------------------------------------------------------------------------------

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), TControl(this) {
  connect(this, &QLineEdit::textEdited, this, [this] { NotifyChange(true); });
}

void TEdit::SetText(const QString& value) {
  QLineEdit::setText(value);
  // Show the start of a long name rather than its end.
  setCursorPosition(0);
  NotifyChange(false);
}

void TEdit::NotifyChange(bool byUser) {
  notifyChange(this, text(), m_lastText, OnChange, byUser);
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  ProcessKey(event, OnKeyPress, [this](QKeyEvent* e) { QLineEdit::keyPressEvent(e); });
}

// TCheckBox -------------------------------------------------------------------------------

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent), TControl(this) {
  // clicked is not emitted by setChecked(), so SetChecked calls OnClick itself and a change by
  // either way runs the handler once.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) RunHandler([this] { OnClick(this); });
  });
}

void TCheckBox::keyPressEvent(QKeyEvent* event) {
  // The empty handler means that no character is offered for changing, but F4 and Enter still act
  // as in an edit; Space goes on to Qt.
  ProcessKey(event, TKeyPressEvent(), [this](QKeyEvent* e) { QCheckBox::keyPressEvent(e); });
}

void TCheckBox::SetChecked(bool value) {
  if (isChecked() == value) return;
  // The state changes before the handler runs, so the handler reads the new one. Setting the value
  // already held runs nothing.
  setChecked(value);
  if (OnClick) OnClick(this);
}

// TRadioButton ----------------------------------------------------------------------------

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent), TControl(this) {
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) RunHandler([this] { OnClick(this); });
  });
}

void TRadioButton::keyPressEvent(QKeyEvent* event) {
  ProcessKey(event, TKeyPressEvent(), [this](QKeyEvent* e) { QRadioButton::keyPressEvent(e); });
}

void TRadioButton::SetChecked(bool value) {
  if (isChecked() == value) return;
  setChecked(value);
  // Only switching on counts as a click; switching off from code is silent, unlike in TCheckBox.
  if (value && OnClick) OnClick(this);
}

// Runs OnClick once in either case: through SetChecked when the button was off, directly when it
// was already on. A disabled button does nothing.
void TRadioButton::Click() {
  if (!isEnabled()) return;
  if (!isChecked()) {
    SetChecked(true);
  } else if (OnClick) {
    OnClick(this);
  }
}

// TComboBox -------------------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent) : TComboBox(parent, TComboBoxStyle::DropDown) {}

TComboBox::TComboBox(QWidget* parent, TComboBoxStyle style) : QComboBox(parent), TControl(this) {
  // activated reports a choice by the user and not an index set by code, which keeps UserPicked to
  // the user's own changes.
  connect(this, &QComboBox::activated, this, [this] { UserPicked(); });
  SetStyle(style);
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  m_style = style;
  // The edit part a list-only box gives up goes at once: left for later deletion, it keeps
  // the box from taking the focus when its window is first activated.
  const QPointer<QLineEdit> previous = lineEdit();
  setEditable(style == TComboBoxStyle::DropDown);
  // When the box was editable already, setEditable(true) keeps the same line edit, which must not
  // be deleted. The QPointer covers the case that Qt has removed the old one itself.
  if (previous && previous != lineEdit()) delete previous.data();
  if (QLineEdit* edit = lineEdit()) {
    connect(edit, &QLineEdit::textEdited, this, [this] { UserPicked(); });
  }
}

QStringList TComboBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return items;
}

// Leaves nothing selected and runs no OnChange. m_lastText is brought up to date with the emptied
// box, so the next choice is compared with that state.
void TComboBox::SetItems(const QStringList& items) {
  const QSignalBlocker block(this);
  clear();
  addItems(items);
  // Qt selects the first item when items are added to an empty box; this undoes it.
  setCurrentIndex(-1);
  if (isEditable()) setEditText(QString());
  m_lastText = currentText();
}

// An index past the end clears the selection: with three items, 3 becomes -1. Unlike SetText, this
// does not run OnChange.
void TComboBox::SetItemIndex(int index) {
  const QSignalBlocker block(this);
  setCurrentIndex(index < count() ? index : -1);
  m_lastText = currentText();
}

void TComboBox::SetText(const QString& value) {
  {
    // The blocker lives in a block of its own, so signals flow again before OnChange runs and the
    // handler's own changes to the box are not muted.
    const QSignalBlocker block(this);
    const int index = findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
      setCurrentIndex(index);
    } else if (isEditable()) {
      setCurrentIndex(-1);
      setEditText(value);
    } else {
      // A box that only offers its list cannot show a foreign text, so an unknown value leaves it
      // empty. OnChange then runs only if it showed something before.
      setCurrentIndex(-1);
    }
  }
  const QString now = currentText();
  if (now == m_lastText) return;
  m_lastText = now;
  if (OnChange) OnChange(this);
}

// Serves both a pick from the list and typing in the edit part. Picking the item already shown
// changes no text and runs no handler.
void TComboBox::UserPicked() {
  const QString now = currentText();
  if (now == m_lastText) return;
  m_lastText = now;
  if (OnChange) RunHandler([this] { OnChange(this); });
}

void TComboBox::showPopup() {
  QComboBox::showPopup();
  // With nothing chosen, the first row becomes current in the list alone. The box's own index
  // stays -1 until the user picks, so closing the list changes nothing.
  if (currentIndex() < 0 && count() > 0 && view()) view()->setCurrentIndex(model()->index(0, 0));
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
  ProcessKey(event, TKeyPressEvent(), [this](QKeyEvent* e) { QComboBox::keyPressEvent(e); });
}

// Containers and decoration ---------------------------------------------------------------

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent), TControl(this) {
  setFont(ControlFont(TFontKind::Bold));
}

void TGroupBox::paintEvent(QPaintEvent*) {
  // The frame runs through the middle of the caption, so the controls placed just below
  // the caption stand inside it.
  QPainter p(this);
  const QFontMetrics fm(font());
  // With a caption font 14 pixels high the frame starts at y 7; without a title it takes the full
  // height.
  const QRect frame = rect().adjusted(0, title().isEmpty() ? 0 : fm.height() / 2, 0, 0);
  qDrawShadeRect(&p, frame, palette(), true, 1);
  if (title().isEmpty()) return;
  const QRect caption(7, 0, fm.horizontalAdvance(title()) + 4, fm.height());
  // The caption's background wipes out the frame line behind it, so the order must be frame, fill,
  // text.
  p.fillRect(caption, palette().brush(QPalette::Window));
  style()->drawItemText(&p, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                        QPalette::WindowText);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent), TControl(this) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
}

TBevel::TBevel(QWidget* parent) : QFrame(parent), TControl(this) {
  setFrameStyle(QFrame::HLine | QFrame::Sunken);
}

TNotebook::TNotebook(QWidget* parent) : QStackedWidget(parent), TControl(this) {
  setFocusPolicy(Qt::NoFocus);
}

// Captions and pages are added together, so the caption at an index belongs to the page at that
// index. The page is a child of the notebook and goes with it.
QWidget* TNotebook::AddPage(const QString& caption) {
  auto* page = new QWidget(this);
  m_captions << caption;
  addWidget(page);
  return page;
}

// TSpeedButton ----------------------------------------------------------------------------

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent), TControl(this) {
  // The button is reached with Tab, but a mouse click does not take the focus from the edit in
  // use.
  setFocusPolicy(Qt::TabFocus);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) RunHandler([this] { OnClick(this); });
  });
}

// Calls the handler directly, so its exceptions reach the calling code; Qt's click() goes through
// the clicked signal and thus through RunHandler.
void TSpeedButton::Click() {
  if (!isEnabled()) return;
  if (OnClick) OnClick(this);
}

void TSpeedButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool space = event->key() == Qt::Key_Space;
  // Enter acts on any speed button. Space and Down are taken over only when there is a menu to
  // open; otherwise they go to Qt, where Space presses the button.
  if ((enter || (space && menu()) || (event->key() == Qt::Key_Down && menu())) &&
      event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (menu())
      showMenu();
    else
      click();
    return;
  }
  QToolButton::keyPressEvent(event);
}
