#pragma once

#include "platform/base/export.h"
#include "platform/reportpack/reportdefinition.h"

#include <QString>
#include <QVariant>

#include <string>
#include <string_view>
#include <vector>

// One value of a report row as the report engine hands it to the writers, typed by its
// column: NULL, a figure (a double, already rounded to its column's decimals), a text in
// UTF-8 as the engine holds it (valid UTF-8, CHAR padding removed) or, for what is neither
// (a date or a time of an engine that has such types, bytes), the value as Qt gives it.
// A row is read into the same values again and again: a text keeps its room.
class HOSTKIT_EXPORT ReportValue {
public:
  enum class Kind : unsigned char { Null, Number, Text, Variant };

  ReportValue() = default;
  static ReportValue Of(const QVariant& v);  // a QString as Text, a double as Number

  Kind kind() const { return m_kind; }
  bool IsNull() const { return m_kind == Kind::Null; }
  double Number() const { return m_number; }
  std::string_view Text() const { return m_text; }  // UTF-8
  const QVariant& Variant() const { return m_variant; }

  void SetNull() { m_kind = Kind::Null; }
  void SetNumber(double d) {
    m_kind = Kind::Number;
    m_number = d;
  }
  // The text must be valid UTF-8 (ValidUtf8).
  void SetText(std::string_view utf8) {
    m_kind = Kind::Text;
    m_text.assign(utf8.data(), utf8.size());
  }
  void SetVariant(const QVariant& v) {
    m_kind = Kind::Variant;
    m_variant = v;
  }

  // The value as the QVariant the writers took before rows were typed (Text a QString,
  // Number a double, Null an invalid QVariant).
  QVariant ToVariant() const;

private:
  Kind m_kind = Kind::Null;
  double m_number = 0;
  std::string m_text;
  QVariant m_variant;
};

using ReportRow = std::vector<ReportValue>;

// A row from QVariants (ReportValue::Of each) and back (ToVariant each).
HOSTKIT_EXPORT ReportRow RowOf(const std::vector<QVariant>& values);
HOSTKIT_EXPORT std::vector<QVariant> VariantsOf(const ReportRow& row);

// Whether the bytes are UTF-8 as the standard defines it (no overlong form, no surrogate).
HOSTKIT_EXPORT bool ValidUtf8(std::string_view bytes);

// The UTF-16 code units the UTF-8 text takes: the width a text column counts.
inline int Utf16Units(std::string_view utf8) {
  int n = 0;
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xc0) != 0x80) n += b >= 0xf0 ? 2 : 1;
  }
  return n;
}

// A row value as the writers show it: the same text as FormatCell of its ToVariant (the
// text of a cell in UTF-8 appended to out, for the writers that write UTF-8).
HOSTKIT_EXPORT QString FormatCell(const ReportValue& value, ReportFormat format);
HOSTKIT_EXPORT void AppendCell(std::string& out, const ReportValue& value, ReportFormat format);
