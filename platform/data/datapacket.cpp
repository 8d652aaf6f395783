/*
 * Converts data packets between JSON text and typed cells. Parsing reads the fields first, because
 * each cell is converted by the type of the field in its column; whatever does not fit ends in
 * invalid(), which throws, so a caller gets a whole packet or none. Writing makes no such checks
 * and coerces each cell to its column's type.
 */
#include "platform/data/datapacket.h"

#include "platform/base/exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace {

// Integers beyond 2^53 do not survive a JSON double.
constexpr double kMaxExactInteger = 9007199254740992.0;

[[noreturn]] void invalid(const QString& detail) {
  throw EServerError(
      QStringLiteral("O servidor de aplicação devolveu um pacote de dados inválido: %1.")
          .arg(detail));
}

bool knownType(const QString& type) {
  return type == QLatin1String("string") || type == QLatin1String("datetime") ||
         type == QLatin1String("integer") || type == QLatin1String("float");
}

// The row counts from 0 and serves only the error text, which shows it from 1.
QVariant cellFromJson(const QJsonValue& v, const DataPacket::Field& f, qsizetype row) {
  if (v.isNull()) return {};
  const auto wrong = [&] {
    invalid(QStringLiteral("o valor do campo '%1' na linha %2 não é do tipo %3")
                .arg(f.name)
                .arg(row + 1)
                .arg(f.type));
  };
  if (f.type == QLatin1String("string")) {
    if (!v.isString()) wrong();
    return v.toString();
  }
  // The three types left all travel as JSON numbers, so one check serves them.
  if (!v.isDouble()) wrong();
  const double d = v.toDouble();
  if (f.type == QLatin1String("datetime")) {
    const QDateTime dt = FromOleDate(d);
    if (!dt.isValid()) wrong();
    return dt;
  }
  if (f.type == QLatin1String("integer")) {
    // A fraction such as 1.5 is refused rather than cut to 1, and the limit keeps the cast below
    // within the range of qlonglong.
    if (std::trunc(d) != d || std::fabs(d) > kMaxExactInteger) wrong();
    return static_cast<qlonglong>(d);
  }
  return d;
}

QJsonValue cellToJson(const QVariant& v, const DataPacket::Field& f) {
  if (v.isNull()) return QJsonValue::Null;
  if (f.type == QLatin1String("datetime")) {
    if (v.metaType().id() == QMetaType::QDate) return ToOleDate(QDateTime(v.toDate(), QTime(0, 0)));
    return ToOleDate(v.toDateTime());
  }
  if (f.type == QLatin1String("integer")) return v.toLongLong();
  if (f.type == QLatin1String("float")) return v.toDouble();
  // Strings end here, and so does a column with an unknown type name, since ToJson does not check
  // the names.
  return v.toString();
}

}  // namespace

DataPacket DataPacket::FromJson(const QByteArray& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError) invalid(QStringLiteral("o texto não é JSON"));
  if (!doc.isObject()) invalid(QStringLiteral("não é um objeto"));
  return FromJson(doc.object());
}

DataPacket DataPacket::FromJson(const QJsonObject& root) {
  const QJsonValue fieldsValue = root.value(QLatin1String("fields"));
  const QJsonValue rowsValue = root.value(QLatin1String("rows"));
  if (!fieldsValue.isArray()) invalid(QStringLiteral("falta a lista de campos"));
  if (!rowsValue.isArray()) invalid(QStringLiteral("falta a lista de linhas"));

  DataPacket p;
  QSet<QString> names;
  for (const QJsonValue fv : fieldsValue.toArray()) {
    const QJsonObject fo = fv.toObject();
    Field f;
    f.name = fo.value(QLatin1String("name")).toString();
    f.type = fo.value(QLatin1String("type")).toString();
    // toObject gives an empty object for anything else, so the reads above need no check before
    // them.
    if (!fv.isObject() || f.name.isEmpty()) invalid(QStringLiteral("um campo não tem nome"));
    if (!knownType(f.type))
      invalid(QStringLiteral("o campo '%1' tem um tipo desconhecido").arg(f.name));
    const QJsonValue size = fo.value(QLatin1String("size"));
    if (!size.isUndefined()) {
      const double s = size.toDouble(-1);
      // The bound of 1e9 lies below the largest int, 2147483647, so the cast cannot overflow. An
      // absent size leaves 0.
      if (!size.isDouble() || s < 0 || s > 1e9 || std::trunc(s) != s)
        invalid(QStringLiteral("o campo '%1' tem um tamanho inválido").arg(f.name));
      f.size = static_cast<int>(s);
    }
    // Names that differ only in case count as duplicates: SetData binds regardless of case and
    // would find only the first.
    const QString key = f.name.toUpper();
    if (names.contains(key)) invalid(QStringLiteral("o campo '%1' aparece duas vezes").arg(f.name));
    names.insert(key);
    p.fields.push_back(std::move(f));
  }

  const QJsonArray rows = rowsValue.toArray();
  p.rows.reserve(static_cast<std::size_t>(rows.size()));
  for (qsizetype r = 0; r < rows.size(); ++r) {
    const QJsonValue rv = rows.at(r);
    const QJsonArray cells = rv.toArray();
    // toArray turns a value that is not an array into an empty one. In a packet without fields its
    // size would match (0 and 0), so isArray is asked as well.
    if (!rv.isArray() || cells.size() != static_cast<qsizetype>(p.fields.size()))
      invalid(QStringLiteral("a linha %1 não tem um valor para cada campo").arg(r + 1));
    std::vector<QVariant> row;
    row.reserve(p.fields.size());
    for (std::size_t c = 0; c < p.fields.size(); ++c)
      row.push_back(cellFromJson(cells.at(static_cast<qsizetype>(c)), p.fields[c], r));
    p.rows.push_back(std::move(row));
  }
  return p;
}

QByteArray DataPacket::ToJson() const {
  QJsonArray fieldsJson;
  for (const Field& f : fields) {
    QJsonObject fo{{QStringLiteral("name"), f.name}, {QStringLiteral("type"), f.type}};
    if (f.type == QLatin1String("string") || f.size > 0) fo.insert(QStringLiteral("size"), f.size);
    fieldsJson.append(fo);
  }
  QJsonArray rowsJson;
  for (const auto& row : rows) {
    QJsonArray cells;
    // A short row is filled up with nulls, so that FromJson accepts the text; cells beyond the
    // fields are left out.
    for (std::size_t c = 0; c < fields.size(); ++c)
      cells.append(c < row.size() ? cellToJson(row[c], fields[c]) : QJsonValue(QJsonValue::Null));
    rowsJson.append(cells);
  }
  const QJsonObject root{{QStringLiteral("fields"), fieldsJson},
                         {QStringLiteral("rows"), rowsJson}};
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
