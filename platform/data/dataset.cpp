/*
 * Keeps fetched rows in memory and reads them through fields. A field holds no value of its own:
 * it takes the cell at its column index from the data set's current row, so moving that row
 * changes what the fields return. Open runs the subclass's DoOpen; navigation then asks FetchMore
 * for rows as it reaches the end of those held, until DoFetch reports that no more follow.
 * Parameters are a separate list, found by name.
 */
#include "platform/data/dataset.h"

#include "platform/base/editmask.h"
#include "platform/base/exceptions.h"

namespace {
// Cells are handed out by reference, so the null given for a cell that does not exist has to
// outlive the call.
const QVariant kNull;

// Names compare regardless of case. A case-blind comparison goes unit by unit, so names of
// different lengths never match and are not compared at all; an exact match is the usual one.
bool sameName(const QString& a, const QString& b) {
  return a.size() == b.size() && (a == b || a.compare(b, Qt::CaseInsensitive) == 0);
}

QString dateText(const QDateTime& dt) {
  QString s = dt.date().toString(QStringLiteral("dd/MM/yyyy"));
  if (dt.time() != QTime(0, 0)) s += dt.time().toString(QStringLiteral(" hh:mm:ss"));
  return s;
}
}  // namespace

TField::TField(TDataSet* dataSet, QString fieldName, TFieldType type, int size)
    : FieldName(std::move(fieldName)), Size(size), m_dataSet(dataSet), m_type(type) {}
TField::~TField() = default;

namespace {
// By reference, so that reading a cell copies no QVariant. After the last row RecNo equals the row
// count, which Cell answers with null.
const QVariant& currentCell(const TDataSet* ds, int index) {
  const int row = ds ? ds->RecNo() : -1;
  return row < 0 ? kNull : ds->Cell(row, index);
}
}  // namespace

QVariant TField::Value() const {
  return currentCell(m_dataSet, m_index);
}

bool TField::IsNull() const {
  return currentCell(m_dataSet, m_index).isNull();
}

QString TField::TextOf(const QVariant& v) const {
  // Most cells are texts: hand out the stored string (a null-flagged one holds a null string).
  if (v.typeId() == QMetaType::QString) return *static_cast<const QString*>(v.constData());
  if (v.isNull()) return {};
  if (m_type == TFieldType::DateTime) {
    const int id = v.metaType().id();
    if (id == QMetaType::QDateTime) return dateText(v.toDateTime());
    if (id == QMetaType::QDate) return dateText(QDateTime(v.toDate(), QTime(0, 0)));
  }
  return v.toString();
}

QString TField::AsString() const {
  return TextOf(currentCell(m_dataSet, m_index));
}

QDateTime TField::AsDateTime() const {
  const QVariant v = Value();
  if (v.isNull()) return {};
  const int id = v.metaType().id();
  if (id == QMetaType::QDateTime) return v.toDateTime();
  if (id == QMetaType::QDate) return QDateTime(v.toDate(), QTime(0, 0));
  const QString s = v.toString();
  // The whole text must fit a format: "05/03/2024 10:00:00" fails the first and is read by the
  // second, as 5 March. An empty text that is not null fits none and throws.
  for (const char* fmt : {"dd/MM/yyyy", "dd/MM/yyyy hh:mm:ss", "yyyy-MM-dd", "yyyy-MM-ddThh:mm:ss",
                          "yyyy-MM-dd hh:mm:ss"}) {
    const QDateTime dt = QDateTime::fromString(s, QString::fromLatin1(fmt));
    if (dt.isValid()) return dt;
  }
  throw EConvertError(QStringLiteral("'%1' não é uma data válida.").arg(s));
}

QString TField::DisplayText(int row) const {
  const QVariant& v = m_dataSet->Cell(row, m_index);
  if (OnGetText) {
    // The handler reads the field through the current row, as the data layer defines it.
    const int saved = m_dataSet->RecNo();
    m_dataSet->SetRecNo(row);
    QString text;
    OnGetText(const_cast<TField&>(*this), text, true);
    m_dataSet->SetRecNo(saved);
    return text;
  }
  const QString text = TextOf(v);
  if (!EditMask.isEmpty()) return EditMask::Parse(EditMask).format(text);
  return text;
}

TParam::TParam(QString name, TFieldType type, bool typed)
    : Name(std::move(name)), DataType(type), Typed(typed) {
  // Starts as a null of the declared type instead of an invalid QVariant; DataType is already set
  // here.
  Clear();
}

void TParam::SetValue(const QVariant& v) {
  m_value = v;
}
void TParam::SetAsString(const QString& s) {
  // A null QString is stored as an empty one, so a text set here is never a null string; Clear is
  // the way to NULL.
  m_value = QVariant(s.isNull() ? QString("") : s);
}
void TParam::SetAsDate(const QDate& d) {
  m_value = QVariant(d);
}
void TParam::SetAsDateTime(const QDateTime& d) {
  m_value = QVariant(d);
}
void TParam::Clear() {
  // The null takes the type DataType has now; changing DataType later does not alter the value
  // held.
  switch (DataType) {
    case TFieldType::DateTime:
      m_value = QVariant(QMetaType::fromType<QDateTime>());
      break;
    case TFieldType::Integer:
      m_value = QVariant(QMetaType::fromType<int>());
      break;
    case TFieldType::Float:
      m_value = QVariant(QMetaType::fromType<double>());
      break;
    case TFieldType::String:
      m_value = QVariant(QMetaType::fromType<QString>());
      break;
  }
}
bool TParam::IsNull() const {
  return m_value.isNull();
}
QString TParam::AsString() const {
  return m_value.toString();
}

TParam& TParams::Add(const QString& name, TFieldType type, bool typed) {
  // A name already in the list, in whatever case, gives the existing parameter as it is; the type
  // and typed arguments are then ignored.
  if (TParam* p = FindParam(name)) return *p;
  // Each parameter is allocated on its own, so references handed out stay valid while the list
  // grows, until ClearAll.
  m_items.push_back(std::make_unique<TParam>(name, type, typed));
  return *m_items.back();
}

TParam* TParams::FindParam(const QString& name) {
  for (auto& p : m_items)
    if (sameName(p->Name, name)) return p.get();
  return nullptr;
}
const TParam* TParams::FindParam(const QString& name) const {
  return const_cast<TParams*>(this)->FindParam(name);
}

TParam& TParams::ParamByName(const QString& name) {
  if (TParam* p = FindParam(name)) return *p;
  throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado.").arg(name));
}

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

void TDataSet::adoptField(std::unique_ptr<TField> f) {
  // The index is the place the field is about to take, 0 for the first. Both lists must grow
  // together, as m_fieldList is the plain-pointer view of m_fields.
  f->m_index = static_cast<int>(m_fields.size());
  m_fieldList.push_back(f.get());
  m_fields.push_back(std::move(f));
}

TField* TDataSet::FindField(const QString& name) const {
  for (TField* f : m_fieldList)
    if (sameName(f->FieldName, name)) return f;
  return nullptr;
}

TField& TDataSet::FieldByName(const QString& name) const {
  if (TField* f = FindField(name)) return *f;
  throw EDatabaseError(QStringLiteral("O campo '%1' não foi encontrado nos dados.").arg(name));
}

void TDataSet::dropRows() {
  // Kept for reuse: enough rows for a dialog's first pages, not a whole large result.
  constexpr std::size_t kSpareRows = 512;
  for (auto& row : m_rows) {
    // clear keeps the vector's memory, which is what NewRow reuses; a row without any is not worth
    // keeping.
    row.clear();
    if (m_spareRows.size() < kSpareRows && row.capacity() > 0)
      m_spareRows.push_back(std::move(row));
  }
  m_rows.clear();
}

// The reference holds only until the next row is added, as m_rows may then move its elements.
std::vector<QVariant>& TDataSet::NewRow(std::size_t width) {
  if (m_spareRows.empty()) {
    m_rows.emplace_back(width);
  } else {
    m_rows.push_back(std::move(m_spareRows.back()));
    m_spareRows.pop_back();
    // The spare row was emptied by dropRows, so resize makes every cell a fresh null and nothing
    // of the earlier run shows.
    m_rows.back().resize(width);
  }
  return m_rows.back();
}

void TDataSet::Open() {
  if (m_active) return;
  dropRows();
  m_current = -1;
  m_allFetched = false;
  DoOpen();
  // Set only after DoOpen returned, so a throw there leaves the set inactive, and before
  // FetchMore, which does nothing on an inactive set.
  m_active = true;
  if (m_rows.empty() && !m_allFetched) FetchMore(1);
  m_current = m_rows.empty() ? -1 : 0;
}

void TDataSet::Close() {
  if (!m_active) return;
  // Runs while the set is still active and holds its rows.
  DoClose();
  m_active = false;
  dropRows();
  m_current = -1;
  m_allFetched = true;
}

bool TDataSet::IsEmpty() {
  if (!m_active) return true;
  if (m_rows.empty() && !m_allFetched) FetchMore(1);
  return m_rows.empty();
}

int TDataSet::FetchMore(int count) {
  if (!m_active || m_allFetched || count <= 0) return 0;
  const std::size_t before = m_rows.size();
  // The last batch may bring rows and still return false, so the result is counted from the growth
  // of m_rows.
  if (!DoFetch(count)) m_allFetched = true;
  return static_cast<int>(m_rows.size() - before);
}

void TDataSet::FetchAll() {
  while (CanFetchMore()) FetchMore(4096);
}

void TDataSet::First() {
  m_current = IsEmpty() ? -1 : 0;
}

void TDataSet::Next() {
  if (m_current < 0) return;
  // With 256 rows held and row 255 current, 256 >= 256 asks for another batch before the end is
  // decided.
  if (m_current + 1 >= FetchedCount()) FetchMore(256);
  if (m_current + 1 < FetchedCount())
    ++m_current;
  else
    m_current = FetchedCount();  // past the last row
}

bool TDataSet::Eof() {
  // No current row (-1) counts as the end too, so a loop over an empty or closed set does not
  // start.
  return m_current < 0 || m_current >= FetchedCount();
}

void TDataSet::SetRecNo(int row) {
  // With 300 rows held and row 1000 wanted, this asks for max(256, 701) = 701 rows; a smaller
  // delivery just repeats the loop.
  while (row >= FetchedCount() && CanFetchMore())
    FetchMore(std::max(256, row - FetchedCount() + 1));
  m_current = (row >= 0 && row < FetchedCount()) ? row : -1;
}

const QVariant& TDataSet::Cell(int row, int column) const {
  if (row < 0 || row >= FetchedCount() || column < 0) return kNull;
  const auto& r = m_rows[static_cast<std::size_t>(row)];
  if (static_cast<std::size_t>(column) >= r.size()) return kNull;
  return r[static_cast<std::size_t>(column)];
}

int TDataSet::HoldRow(std::vector<QVariant> row) {
  if (!m_active) return -1;
  // Ends the subclass's run while the set stays active; m_allFetched below then keeps FetchMore
  // from calling DoFetch on it.
  DoClose();
  dropRows();
  std::vector<std::vector<QVariant>>().swap(m_rows);  // the list itself may be large too
  // Missing cells become null and surplus ones are dropped, so the row has one cell per field.
  row.resize(m_fields.size());
  m_rows.push_back(std::move(row));
  m_allFetched = true;
  m_current = 0;
  return 0;
}

void TDataSet::ReplaceRows(std::vector<std::vector<QVariant>> rows) {
  m_rows = std::move(rows);
  // The content is complete, so FetchMore will not call DoFetch. m_active is left to the caller:
  // Open sets it after DoOpen.
  m_allFetched = true;
  m_current = m_rows.empty() ? -1 : 0;
}
