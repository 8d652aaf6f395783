/*
 * Implements a masked date edit whose text is the only store of the date. ParsedDate reads that
 * text for GetDate, CheckValidDate, UpdateLook and DropDown, so all of them agree on what is
 * empty, valid or invalid. Typing, SetDate and a calendar pick all end in a text change, which
 * refreshes colour and hint. Only the time of day is held apart from the text, in m_time.
 */
#include "platform/kit/dateeditplus.h"

#include "platform/base/exceptions.h"
#include "platform/data/datapacket.h"
#include "platform/kit/helpers.h"
#include "platform/ui/dispatch.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QTableView>
#include <QToolButton>

#include <utility>

namespace {
const QString kFormat = QStringLiteral("dd/MM/yyyy");

}  // namespace

QPixmap TDateEditPlus::CalendarGlyph() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(60, 60, 60));
  p.setBrush(Qt::white);
  p.drawRect(1, 2, 13, 12);
  p.fillRect(2, 3, 12, 3, QColor(190, 40, 40));
  p.setPen(QColor(40, 40, 40));
  p.drawLine(4, 1, 4, 3);
  p.drawLine(11, 1, 11, 3);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) p.fillRect(3 + col * 3, 7 + row * 2, 2, 1, Qt::darkGray);
  }
  return pm;
}

TDateEditPlus::TDateEditPlus(QWidget* parent) : TMaskEdit(parent) {
  SetEditMask(QStringLiteral("99/99/9999;1;_"));
  m_button = new QToolButton(this);
  m_button->setFocusPolicy(Qt::NoFocus);
  m_button->setCursor(Qt::ArrowCursor);
  m_button->setAutoRaise(true);
  m_button->setIcon(QIcon(CalendarGlyph()));
  m_button->setIconSize(QSize(16, 16));
  connect(m_button, &QToolButton::clicked, this, [this] { DropDown(); });
  connect(this, &QLineEdit::textChanged, this, [this] { UpdateLook(); });
  // Keeps the typed text from running under the button at the right edge.
  setTextMargins(0, 0, 18, 0);
}

TWeekdayRowDelegate::TWeekdayRowDelegate(QAbstractItemDelegate* calendarCells,
                                         const TDateEditPlus* edit, QObject* parent)
    : QStyledItemDelegate(parent), m_cells(calendarCells), m_edit(edit) {}

// Row 0 of the calendar's table is its weekday header, so only that row takes the edit's names.
// Without a name for the column, the calendar's own delegate draws the cell.
void TWeekdayRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QString name = index.row() == 0 ? WeekdayName(index.column()) : QString();
  if (name.isEmpty()) {
    m_cells->paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem header(option);
  initStyleOption(&header, index);
  // Replaced after initStyleOption, which fills in the model's own text; the style then draws the
  // cell directly, because the calendar's delegate would not use this text.
  header.text = name;
  const QWidget* view = option.widget;
  QStyle* style = view ? view->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &header, painter, view);
}

QSize TWeekdayRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  return m_cells->sizeHint(option, index);
}

QString TWeekdayRowDelegate::WeekdayName(int column) const {
  if (column < 0 || column >= m_edit->NomeSemana.size()) return {};
  return m_edit->NomeSemana.at(column).left(3);
}

void TDateEditPlus::resizeEvent(QResizeEvent* event) {
  TMaskEdit::resizeEvent(event);
  // In an edit 100 wide and 21 high the side is 17 and the button starts at x = 81, leaving 2
  // pixels free around it.
  const int side = std::max(0, height() - 4);
  m_button->setGeometry(width() - side - 2, 2, side, side);
}

void TDateEditPlus::keyPressEvent(QKeyEvent* event) {
  // Alt+Down opens the calendar, as in a combo box.
  if (event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier) {
    DropDown();
    return;
  }
  TMaskEdit::keyPressEvent(event);
}

// Tells three cases apart: a blank text sets empty, "31/02/2024" gives an invalid date with empty
// false, and a real date is returned. Callers must test empty before validity, as an empty edit
// also yields an invalid date.
QDate TDateEditPlus::ParsedDate(bool* empty) const {
  const QString text = Text();
  *empty = EmptyString(QString(text).remove(QLatin1Char('/')));
  if (*empty) return {};
  return QDate::fromString(text, kFormat);
}

QDateTime TDateEditPlus::GetDate() const {
  bool empty = false;
  const QDate date = ParsedDate(&empty);
  if (empty) return FromOleDate(0);
  if (!date.isValid()) {
    throw EConvertError(QStringLiteral("'%1' não é uma data válida.").arg(displayText()));
  }
  // The time comes from the last SetDate, even if another date was typed since: after 10/05/2024
  // 14:30, typing 11/05/2024 gives 11/05/2024 14:30 with SaveTime on, and midnight with it off.
  return QDateTime(date, SaveTime && m_time.isValid() ? m_time : QTime(0, 0));
}

void TDateEditPlus::SetDate(const QDateTime& date) {
  // Stored whatever SaveTime says, so GetDate alone decides whether it counts.
  m_time = date.time();
  SetText(date.isValid() ? date.date().toString(kFormat) : QString());
}

void TDateEditPlus::CheckValidDate() {
  bool empty = false;
  const QDate date = ParsedDate(&empty);
  if (empty || date.isValid()) return;
  // The focus moves first, because MensErro ends the call.
  SetFocus();
  MensErro(QStringLiteral("Data inválida."), true);
}

void TDateEditPlus::UpdateLook() {
  bool empty = false;
  const QDate date = ParsedDate(&empty);
  QPalette p = palette();
  // The fallback comes from the application's palette, since the edit's own may still hold
  // ValidDateColor from an earlier text.
  const QColor text =
      date.isValid() ? ValidDateColor : QApplication::palette().color(QPalette::Text);
  p.setColor(QPalette::Active, QPalette::Text, text);
  p.setColor(QPalette::Inactive, QPalette::Text, text);
  setPalette(p);
  // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0 and leaves the others,
  // matching the Sunday-first order of NomeSemana.
  const int weekday = date.isValid() ? date.dayOfWeek() % 7 : -1;  // 0: Sunday
  setToolTip(weekday >= 0 && weekday < NomeSemana.size() ? NomeSemana.at(weekday) : QString());
}

// The calendar is built at the first opening and reused; only the selected day, size and position
// are set anew each time.
void TDateEditPlus::DropDown() {
  if (!isEnabled()) return;
  if (!m_calendar) {
    m_calendar = new QCalendarWidget(this);
    m_calendar->setWindowFlags(Qt::Popup);
    // A Brazilian calendar whatever the system's language: Portuguese months, the week from
    // Sunday under the edit's own weekday names.
    m_calendar->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_calendar->setFirstDayOfWeek(Qt::Sunday);
    // TWeekdayRowDelegate relies on these settings: without week numbers and with Sunday first,
    // column 0 is Sunday, and the day-name header provides row 0.
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendar->setGridVisible(true);
    if (auto* cells =
            m_calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview")))
      cells->setItemDelegate(new TWeekdayRowDelegate(cells->itemDelegate(), this, cells));
    for (auto [name, tip] : {std::pair{"qt_calendar_prevmonth", "Mês anterior"},
                             std::pair{"qt_calendar_nextmonth", "Próximo mês"},
                             std::pair{"qt_calendar_monthbutton", "Escolher o mês"},
                             std::pair{"qt_calendar_yearbutton", "Escolher o ano"}}) {
      if (auto* b = m_calendar->findChild<QToolButton*>(QString::fromLatin1(name)))
        b->setToolTip(QString::fromUtf8(tip));
    }
    // A click or Enter on a day takes it.
    auto take = [this](QDate date) {
      // If both signals arrive for one choice, the second run just sets the same date again. A
      // pick also resets the kept time to midnight.
      m_calendar->hide();
      setFocus(Qt::PopupFocusReason);
      RunHandler([&] { SetDate(QDateTime(date, QTime(0, 0))); });
    };
    connect(m_calendar, &QCalendarWidget::clicked, this, take);
    connect(m_calendar, &QCalendarWidget::activated, this, take);
  }
  bool empty = false;
  const QDate date = ParsedDate(&empty);
  m_calendar->setSelectedDate(date.isValid() ? date : QDate::currentDate());
  m_calendar->adjustSize();
  // A popup is a window of its own, so its position must be in screen coordinates.
  m_calendar->move(mapToGlobal(QPoint(0, height())));
  m_calendar->show();
  m_calendar->setFocus(Qt::PopupFocusReason);
}
