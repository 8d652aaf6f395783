#pragma once

#include "platform/base/export.h"
#include "platform/ui/controls.h"

#include <QColor>
#include <QDateTime>
#include <QStringList>
#include <QStyledItemDelegate>

class QCalendarWidget;
class TDateEditPlus;
class QToolButton;

// The kit's date edit: a masked edit "99/99/9999;1;_" (dd/MM/yyyy) with a calendar button.
// An edit that holds a whole valid date shows it in ValidDateColor, with its weekday name
// (from NomeSemana, Sunday first) as the hint.
class HOSTKIT_EXPORT TDateEditPlus : public TMaskEdit {
  Q_OBJECT
public:
  explicit TDateEditPlus(QWidget* parent = nullptr);

  QColor ValidDateColor = Qt::blue;
  QStringList NomeSemana;
  // Whether the time of day of a date given to SetDate is kept and returned by GetDate.
  bool SaveTime = false;

  // The date held. An empty edit gives the OLE date 0 (30/12/1899). Raises EConvertError
  // when the text is not a whole valid date.
  QDateTime GetDate() const;
  // Shows the date as dd/MM/yyyy (an invalid date empties the edit).
  void SetDate(const QDateTime& date);
  // Returns when the edit is empty or holds a valid date; otherwise moves the focus to the
  // edit and fails with MensErro("Data inválida.", true).
  void CheckValidDate();

  QToolButton* CalendarButton() const { return m_button; }
  // The calendar of DropDown, once it was opened.
  QCalendarWidget* Calendar() const { return m_calendar; }
  // The calendar glyph (16 by 16).
  static QPixmap CalendarGlyph();
  // Opens the calendar under the edit (the button's click).
  void DropDown();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // The date of the text, or an invalid date; empty is true for an edit without digits.
  QDate ParsedDate(bool* empty) const;
  void UpdateLook();
  QToolButton* m_button;
  QCalendarWidget* m_calendar = nullptr;
  QTime m_time;
};

// The weekday row of the date edit's calendar drawn with the edit's own names (NomeSemana,
// Sunday first, the week starting on Sunday), cut to their first three letters as a cell
// holds them; every other cell as the calendar draws it.
class HOSTKIT_EXPORT TWeekdayRowDelegate final : public QStyledItemDelegate {
public:
  TWeekdayRowDelegate(QAbstractItemDelegate* calendarCells, const TDateEditPlus* edit,
                      QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The name shown over a column; empty past the names.
  QString WeekdayName(int column) const;

private:
  QAbstractItemDelegate* m_cells;
  const TDateEditPlus* m_edit;
};
