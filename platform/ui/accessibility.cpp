/*
 * Supplies what a screen reader learns of the controls. The factory at the end of the anonymous
 * namespace answers Qt's request for an interface with one made for masked edits or combo boxes;
 * these keep no state and read the widget at each query. Names are set once by LabelControl, while
 * DescribeEdit leaves a small object on the edit that rebuilds the description whenever the edit
 * or its display changes. SetReadingOrder works from the geometry found at the time of the call,
 * so the controls must already have their positions.
 */
#include "platform/ui/accessibility.h"

#include "platform/ui/controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>

#include <algorithm>

namespace {

// A masked edit as the reader sees it: its text is ReaderText(), which the cursor's offsets
// follow; editing goes through the edit as typing would.
class MaskEditAccessible final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
  explicit MaskEditAccessible(TMaskEdit* edit)
      : QAccessibleWidget(edit, QAccessible::EditableText) {}

  // Each base class sits at its own address within the object, so the pointer is converted to the
  // requested base before it becomes a void*; returning plain this would hand the caller the wrong
  // address.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The value is trimmed for reading aloud, whereas the text interface below keeps leading and
  // trailing blanks, since its offsets must match the cursor's.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return shown().trimmed();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (edit()->isReadOnly()) {
      s.readOnly = true;
    } else {
      s.editable = true;
    }
    s.selectableText = true;
    return s;
  }

  // Text.
  QString text(int start, int end) const override {
    const QString t = shown();
    start = std::clamp(start, 0, int(t.size()));
    // A negative end means up to the end of the text, and an end before start gives an empty
    // string. With 10 characters, (3, -1) returns seven of them and (8, 20) the last two.
    end = end < 0 ? int(t.size()) : std::clamp(end, start, int(t.size()));
    return t.mid(start, end - start);
  }
  int characterCount() const override { return int(shown().size()); }
  int cursorPosition() const override {
    // ReaderText() is empty while nothing is filled in, though the cursor may stand at position 4
    // of the mask; the smaller value keeps the position within the text the reader was given.
    return std::min(edit()->cursorPosition(), characterCount());
  }
  void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
  int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
  // Both results are zeroed before the early return, so a caller gets a defined, empty range for
  // an unknown index or when nothing is selected. The end is exclusive: three characters selected
  // from 2 give 2 and 5.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !edit()->hasSelectedText()) return;
    *start = edit()->selectionStart();
    *end = *start + int(edit()->selectedText().size());
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) edit()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    // QLineEdit takes a start and a length, the interface a start and an end: 2 to 5 becomes (2,
    // 3).
    if (index == 0) edit()->setSelection(start, end - start);
  }
  QRect characterRect(int offset) const override {
    // Measured on the display text and not on ReaderText(): the widths that count are those of the
    // characters painted, mask blanks included.
    const QString t = edit()->displayText();
    if (offset < 0 || offset >= t.size()) return {};
    const QFontMetrics fm(edit()->font());
    const QMargins m = edit()->textMargins();
    const QRect inner = edit()->contentsRect().marginsRemoved(m);
    // QLineEdit keeps two pixels between its frame and the text.
    const int x = inner.x() + 2 + fm.horizontalAdvance(t.left(offset));
    const QRect r(x, inner.y() + (inner.height() - fm.height()) / 2,
                  fm.horizontalAdvance(t.mid(offset, 1)), fm.height());
    // The interface deals in screen coordinates, so the rectangle is mapped out here and
    // offsetAtPoint maps its point back in.
    return QRect(edit()->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
  }
  // Moving the cursor makes the line edit scroll to it, so the reader's request also changes the
  // cursor position.
  void scrollToSubstring(int start, int /*end*/) override { edit()->setCursorPosition(start); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

  // Editable text.
  void deleteText(int start, int end) override {
    edit()->setSelection(start, end - start);
    edit()->del();
  }
  void insertText(int offset, const QString& text) override {
    edit()->setCursorPosition(offset);
    edit()->insert(text);
  }
  void replaceText(int start, int end, const QString& text) override {
    // insert() replaces the selected text, so selecting the range first makes the replacement a
    // single step.
    edit()->setSelection(start, end - start);
    edit()->insert(text);
  }

private:
  // The cast holds because controlsFactory creates this interface only for an object that
  // qobject_cast has found to be a TMaskEdit.
  TMaskEdit* edit() const { return static_cast<TMaskEdit*>(widget()); }
  QString shown() const { return edit()->ReaderText(); }
};

// A combo box named by its label (Qt names one on this desktop by the item it shows); the
// item it shows is its value and its text, which a reader reads after the name. Its list is
// its one child, as in Qt's own.
class ComboAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
  explicit ComboAccessible(TComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  int childCount() const override { return 1; }
  // Must agree with childCount and indexOfChild: index 0 stands for the list view, and any other
  // index has no child.
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == combo()->view() ? 0 : -1;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return combo()->currentText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = combo()->view()->isVisible();
    s.editable = combo()->isEditable();
    return s;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  // Both actions toggle the list, closing it when it is open. An action of another name is
  // ignored.
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction()) return;
    if (combo()->view()->isVisible()) {
      combo()->hidePopup();
    } else {
      combo()->showPopup();
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // Text: the item shown, read only.
  QString text(int start, int end) const override {
    const QString t = combo()->currentText();
    start = std::clamp(start, 0, int(t.size()));
    end = end < 0 ? int(t.size()) : std::clamp(end, start, int(t.size()));
    return t.mid(start, end - start);
  }
  int characterCount() const override { return int(combo()->currentText().size()); }
  // The text is offered for reading alone: the cursor stays at 0, no selection is reported and the
  // setters below do nothing.
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  int selectionCount() const override { return 0; }
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

private:
  TComboBox* combo() const { return static_cast<TComboBox*>(widget()); }
};

// Returning nullptr for any other class leaves the object to the remaining factories and finally
// to Qt's own interfaces.
QAccessibleInterface* controlsFactory(const QString& /*className*/, QObject* object) {
  // Asked first for the most derived class: the answer holds for every class it derives.
  if (auto* edit = qobject_cast<TMaskEdit*>(object)) return new MaskEditAccessible(edit);
  if (auto* combo = qobject_cast<TComboBox*>(object)) return new ComboAccessible(combo);
  return nullptr;
}

// A doubled mark stands for a real ampersand, so it is parked as a control character while the
// single marks are removed: "&Dados && Totais" becomes "Dados & Totais".
QString withoutMnemonic(QString caption) {
  caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  caption.remove(QLatin1Char('&'));
  caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return caption;
}

// Keeps an edit's description as DescribeEdit says.
class EditDescription final : public QObject {
public:
  // Being a child of the edit, the object dies with it, which is why m_edit can be a plain
  // pointer.
  EditDescription(QLineEdit* edit, QString caption, QLineEdit* display, QString keys)
      : QObject(edit),
        m_edit(edit),
        m_caption(std::move(caption)),
        m_display(display),
        m_keys(std::move(keys)) {
    // DescribeEdit finds the previous object by this name, so the two strings must stay equal.
    setObjectName(QStringLiteral("lrc_accessible_description"));
    // The hint (a date edit's weekday) follows the text.
    connect(edit, &QLineEdit::textChanged, this, [this] { Update(false); });
    // Only a change of the display passes true and may be announced; typing in the edit refreshes
    // the description silently.
    if (display) connect(display, &QLineEdit::textChanged, this, [this] { Update(true); });
    Update(false);
  }

private:
  QString EditText() const {
    if (auto* masked = qobject_cast<TMaskEdit*>(m_edit)) return masked->ReaderText().trimmed();
    return m_edit->text().trimmed();
  }

  // Builds the description from up to three parts joined by ". ". A code 01 with the display
  // "Filial Sul" and a key text gives "Empresa 01: Filial Sul. F4 pesquisa a empresa"; without a
  // code the first part is "Empresa: Filial Sul".
  void Update(bool displayChanged) {
    QStringList parts;
    QString note;
    if (m_display && !m_display->text().trimmed().isEmpty()) {
      const QString code = EditText();
      // The values go in through one arg() call, so a "%1" inside a caption or display text is not
      // taken for a placeholder.
      note = code.isEmpty()
                 ? QStringLiteral("%1: %2").arg(m_caption, m_display->text().trimmed())
                 : QStringLiteral("%1 %2: %3").arg(m_caption, code, m_display->text().trimmed());
      parts << note;
    }
    if (!m_edit->toolTip().isEmpty()) parts << m_edit->toolTip();
    if (!m_keys.isEmpty()) parts << m_keys;
    // Sets and signals a changed description (Qt sends DescriptionChanged itself).
    m_edit->setAccessibleDescription(parts.join(QStringLiteral(". ")));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (displayChanged && !note.isEmpty() && note != m_lastNote) {
      QAccessibleAnnouncementEvent announcement(m_edit, note);
      QAccessible::updateAccessibility(&announcement);
    }
#else
    Q_UNUSED(displayChanged);
#endif
    // Recorded on every update, also when the note is empty: a display that is cleared and then
    // filled with the same name is therefore announced again.
    m_lastNote = note;
  }

  QLineEdit* m_edit;
  QString m_caption;
  // The display is not owned and may be destroyed before the edit; the pointer then turns null and
  // the note is left out.
  QPointer<QLineEdit> m_display;
  QString m_keys;
  QString m_lastNote;
};

// Collects the controls directly in container, groups them into rows, restacks them and then does
// the same inside each. They are gathered in a list of their own first because raise() reorders
// container->children().
void orderChildren(QWidget* container) {
  QList<QWidget*> controls;
  for (QObject* o : container->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Child windows such as dialogs are left out, as are widgets that do not carry TControl.
    if (w && !w->isWindow() && dynamic_cast<TControl*>(w)) controls << w;
  }
  // A notebook keeps its pages in page order; what lies on them is ordered below.
  if (!qobject_cast<QStackedWidget*>(container)) {
    std::stable_sort(controls.begin(), controls.end(), [](QWidget* a, QWidget* b) {
      return a->y() < b->y() || (a->y() == b->y() && a->x() < b->x());
    });
    QList<QWidget*> ordered;
    while (!controls.isEmpty()) {
      // The topmost control opens a row; every control whose height overlaps it by at least
      // half of the smaller height stands in that row.
      QWidget* const opener = controls.first();
      const QRect first = opener->geometry();
      QList<QWidget*> row;
      for (auto it = controls.begin(); it != controls.end();) {
        const QRect r = (*it)->geometry();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 below. An edit at y
        // 10, height 21, and a label at y 13, height 13, give 25 - 13 = 12; 2 * 13 reaches 13, so
        // they share a row.
        const int overlap = std::min(first.bottom(), r.bottom()) - std::max(first.top(), r.top());
        // Controls are compared with the opener and not with the last one added, so a staircase of
        // controls does not run together into one row. The test for the opener itself ensures that
        // each pass shortens the list and the outer loop ends.
        if (*it == opener || 2 * (overlap + 1) >= std::min(first.height(), r.height())) {
          row << *it;
          it = controls.erase(it);
        } else {
          ++it;
        }
      }
      std::stable_sort(row.begin(), row.end(),
                       [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
      ordered << row;
    }
    // raise() moves a widget to the end of its siblings, so raising all of them in turn leaves
    // them in exactly this order.
    for (QWidget* w : ordered) w->raise();
    // The grouping loop has emptied controls; it is refilled for the descent below.
    controls = ordered;
  }
  for (QWidget* w : controls) orderChildren(w);
  // The pages of a notebook are plain widgets, not controls.
  if (auto* stack = qobject_cast<QStackedWidget*>(container)) {
    for (int i = 0; i < stack->count(); ++i) orderChildren(stack->widget(i));
  }
}

}  // namespace

void InstallAccessibleControls() {
  static bool installed = false;
  // Without an application object nothing is installed and the flag stays false, so a later call
  // can still do it.
  if (installed || !qApp) return;
  installed = true;
  QAccessible::installFactory(controlsFactory);
}

// The caption is copied at the time of the call; a label that changes its text later needs another
// call for the control's name to follow.
void LabelControl(QLabel* label, QWidget* control) {
  label->setBuddy(control);
  const QString name = withoutMnemonic(label->text());
  control->setAccessibleName(name);
  // A combo box's list is read as the list of that field.
  if (auto* combo = qobject_cast<QComboBox*>(control)) combo->view()->setAccessibleName(name);
}

void DescribeEdit(QLineEdit* edit, const QString& caption, QLineEdit* display,
                  const QString& keys) {
  // The former object goes first, since two of them would overwrite each other's description.
  // Deleting it also ends its connections, as it is their context object.
  delete edit->findChild<QObject*>(QStringLiteral("lrc_accessible_description"),
                                   Qt::FindDirectChildrenOnly);
  new EditDescription(edit, caption, display, keys);
}

void SetReadingOrder(QWidget* root) {
  orderChildren(root);
}
