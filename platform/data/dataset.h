#pragma once

#include "platform/base/export.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class TDataSet;

enum class TFieldType { String, DateTime, Integer, Float };

// A result column of a data set. Values are read from the data set's current row.
class HOSTKIT_EXPORT TField {
public:
  TField(TDataSet* dataSet, QString fieldName, TFieldType type, int size = 0);
  virtual ~TField();

  // Declared settings.
  QString FieldName;
  QString DisplayLabel;  // empty: the field name is the column title
  int Size = 0;          // characters, for strings
  int DisplayWidth = 0;  // characters; 0: Size
  bool Visible = true;
  bool Required = false;
  QString EditMask;  // display mask in the three-field syntax; empty: none
  // Get-text event: text arrives empty (display) and may be set by the handler.
  std::function<void(TField& sender, QString& text, bool displayText)> OnGetText;

  TFieldType DataType() const { return m_type; }
  TDataSet* DataSet() const { return m_dataSet; }
  QString Label() const { return DisplayLabel.isEmpty() ? FieldName : DisplayLabel; }

  // Value of the current row (a null QVariant when the data set has no current row).
  QVariant Value() const;
  bool IsNull() const;
  // Text of the value: strings as stored; dates in the short date format dd/MM/yyyy,
  // followed by " hh:mm:ss" only when the time of day is not midnight; NULL as "".
  QString AsString() const;
  // Throws EConvertError when the value is not a date or a date-time text.
  QDateTime AsDateTime() const;
  // The text a grid shows for a row: OnGetText when bound, else AsString with EditMask.
  QString DisplayText(int row) const;
  QString TextOf(const QVariant& value) const;

  int Index() const { return m_index; }  // column in the data set's rows

private:
  friend class TDataSet;
  TDataSet* m_dataSet;
  TFieldType m_type;
  int m_index = -1;
};

// A query parameter. A NULL is a typed NULL of the declared type.
class HOSTKIT_EXPORT TParam {
public:
  explicit TParam(QString name, TFieldType type = TFieldType::String, bool typed = true);
  QString Name;
  TFieldType DataType;
  bool Typed;  // false: declared without a type

  const QVariant& Value() const { return m_value; }
  void SetValue(const QVariant& v);  // a variant as given
  void SetAsString(const QString& s);
  void SetAsDate(const QDate& d);
  void SetAsDateTime(const QDateTime& d);
  void Clear();  // SQL NULL
  bool IsNull() const;
  QString AsString() const;

private:
  QVariant m_value;
};

class HOSTKIT_EXPORT TParams {
public:
  TParam& Add(const QString& name, TFieldType type = TFieldType::String, bool typed = true);
  // Throws EDatabaseError "Parâmetro 'X' não encontrado." when the list has no such name.
  TParam& ParamByName(const QString& name);
  TParam* FindParam(const QString& name);
  const TParam* FindParam(const QString& name) const;
  int Count() const { return static_cast<int>(m_items.size()); }
  TParam& operator[](int i) { return *m_items[static_cast<std::size_t>(i)]; }
  const TParam& operator[](int i) const { return *m_items[static_cast<std::size_t>(i)]; }
  void ClearAll() { m_items.clear(); }

private:
  std::vector<std::unique_ptr<TParam>> m_items;
};

// A read-only, client-side data set: rows fetched by the subclass, kept once fetched.
// Fetching may be lazy (FetchMore), so a dialog over a million rows opens at once.
class HOSTKIT_EXPORT TDataSet {
public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  QString Name;

  // Declares a field; the data set owns it. Order of declaration is column order.
  template <class F = TField, class... A>
  F* AddField(const QString& name, TFieldType type, int size = 0, A&&... args) {
    auto f = std::make_unique<F>(this, name, type, size, std::forward<A>(args)...);
    F* raw = f.get();
    adoptField(std::move(f));
    return raw;
  }
  const std::vector<TField*>& Fields() const { return m_fieldList; }
  TField* FindField(const QString& name) const;
  TField& FieldByName(const QString& name) const;  // throws EDatabaseError when missing

  void Open();   // runs DoOpen; the first row, if any, is current
  void Close();  // no error when already closed
  bool Active() const { return m_active; }
  bool IsEmpty();  // true when the open data set has no rows

  // Navigation over the rows fetched so far (fetching more on demand).
  void First();
  void Next();
  bool Eof();
  int RecNo() const { return m_current; }  // -1: no current row
  void SetRecNo(int row);                  // fetches up to row when needed

  // Row access for grids and dialogs.
  int FetchedCount() const { return static_cast<int>(m_rows.size()); }
  bool CanFetchMore() const { return m_active && !m_allFetched; }
  int FetchMore(int count);  // returns the number of rows added
  void FetchAll();
  const QVariant& Cell(int row, int column) const;

  // Makes `row` (cells in field order: a row of this data set's result read by a query of the
  // caller's own, such as the search dialog's) the one row held and the current one; the rows
  // fetched before are freed and the run ends, as after the last row. Returns its row number.
  // An inactive data set is left as it is (-1).
  int HoldRow(std::vector<QVariant> row);

protected:
  // Subclasses: DoOpen prepares the result (rows may be delivered later through DoFetch);
  // DoFetch appends up to count rows with AppendRow and returns false when no more follow.
  virtual void DoOpen() = 0;
  virtual bool DoFetch(int count) = 0;
  virtual void DoClose() {}
  void AppendRow(std::vector<QVariant> row) { m_rows.push_back(std::move(row)); }
  // Appends a row of `width` null cells for the subclass to fill in place; the row vectors of
  // the previous run are reused, so a reopened query does not allocate them again.
  std::vector<QVariant>& NewRow(std::size_t width);
  void ReplaceRows(std::vector<std::vector<QVariant>> rows);
  void SetAllFetched(bool v) { m_allFetched = v; }
  void SetActive(bool v) { m_active = v; }
  void SetCurrent(int row) { m_current = row; }

private:
  void adoptField(std::unique_ptr<TField> f);
  void dropRows();
  std::vector<std::unique_ptr<TField>> m_fields;
  std::vector<TField*> m_fieldList;
  std::vector<std::vector<QVariant>> m_rows;
  std::vector<std::vector<QVariant>> m_spareRows;  // emptied rows of the last run, for NewRow
  bool m_active = false;
  bool m_allFetched = true;
  int m_current = -1;
};

// The link through which dialogs and grids show a data set.
class HOSTKIT_EXPORT TDataSource {
public:
  explicit TDataSource(TDataSet* dataSet = nullptr) : DataSet(dataSet) {}
  QString Name;
  TDataSet* DataSet;
};
