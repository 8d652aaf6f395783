#pragma once

#include "platform/base/export.h"
#include "platform/reportpack/reportdefinition.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One value of a report row as the report engine hands it to the writers, typed by its
// column: NULL, a figure (a double, already rounded to its column's decimals), a text in
// UTF-8 as the engine holds it (valid UTF-8, CHAR padding removed) or, for what is neither
// (a date or a time of an engine that has such types, bytes), the value as Qt gives it.
// A view into its ReportRow: good while the row is not changed.
class HOSTKIT_EXPORT ReportValue {
public:
  enum class Kind : unsigned char { Null, Number, Text, Variant };

  ReportValue() = default;

  Kind kind() const { return m_kind; }
  bool IsNull() const { return m_kind == Kind::Null; }
  double Number() const { return m_number; }
  std::string_view Text() const { return m_text; }  // UTF-8
  const QVariant& Variant() const;

  // The value as the QVariant the writers took before rows were typed (Text a QString,
  // Number a double, Null an invalid QVariant).
  QVariant ToVariant() const;

private:
  friend class ReportRow;
  Kind m_kind = Kind::Null;
  double m_number = 0;
  std::string_view m_text;
  const QVariant* m_variant = nullptr;
};

// The values of one record. The texts of a row are kept one after the other in one block
// of the row's own, so that filling a row again takes no allocation and a row is handed
// from a thread to another by exchanging it (swap) rather than copying its texts.
class HOSTKIT_EXPORT ReportRow {
public:
  ReportRow() = default;
  explicit ReportRow(std::size_t n) { Reset(n); }
  ReportRow(const ReportRow& other);
  ReportRow& operator=(const ReportRow& other);
  ReportRow(ReportRow&& other) noexcept { swap(other); }
  ReportRow& operator=(ReportRow&& other) noexcept {
    swap(other);
    return *this;
  }

  std::size_t size() const { return m_cells.size(); }
  // n values, every one NULL (the room of the texts kept).
  void Reset(std::size_t n) {
    m_cells.assign(n, Cell{});
    m_used = 0;
    m_variants.clear();
  }

  ReportValue operator[](std::size_t i) const {
    const Cell& c = m_cells[i];
    ReportValue v;
    v.m_kind = c.kind;
    v.m_number = c.number;
    if (c.kind == ReportValue::Kind::Text)
      v.m_text = std::string_view(m_texts.get() + c.at, c.length);
    else if (c.kind == ReportValue::Kind::Variant)
      v.m_variant = &m_variants[c.at];
    return v;
  }

  // Each value is set once after a Reset (a text set again takes room again).
  void SetNull(std::size_t i) { m_cells[i].kind = ReportValue::Kind::Null; }
  void SetNumber(std::size_t i, double d) {
    Cell& c = m_cells[i];
    c.kind = ReportValue::Kind::Number;
    c.number = d;
  }
  // The text must be valid UTF-8 (ValidUtf8).
  void SetText(std::size_t i, std::string_view utf8) {
    if (m_used + utf8.size() > m_room) grow(utf8);
    if (!utf8.empty()) std::memcpy(m_texts.get() + m_used, utf8.data(), utf8.size());
    Cell& c = m_cells[i];
    c.kind = ReportValue::Kind::Text;
    c.at = std::uint32_t(m_used);
    c.length = std::uint32_t(utf8.size());
    m_used += utf8.size();
  }
  void SetVariant(std::size_t i, const QVariant& v);
  // As Set of that kind: a QString a text, a double a number, NULL, else the variant.
  void SetFrom(std::size_t i, const QVariant& v);
  void Set(std::size_t i, const ReportValue& v);  // a value of another row

  void swap(ReportRow& other) noexcept {
    m_cells.swap(other.m_cells);
    m_texts.swap(other.m_texts);
    std::swap(m_used, other.m_used);
    std::swap(m_room, other.m_room);
    m_variants.swap(other.m_variants);
  }

private:
  struct Cell {
    double number = 0;
    std::uint32_t at = 0;  // of a text in the block, of a variant in m_variants
    std::uint32_t length = 0;
    ReportValue::Kind kind = ReportValue::Kind::Null;
  };
  void grow(std::string_view& coming);  // room for it (kept valid if it is in the block)

  std::vector<Cell> m_cells;
  std::unique_ptr<char[]> m_texts;
  std::size_t m_used = 0, m_room = 0;
  std::vector<QVariant> m_variants;
};

// A row from QVariants (SetFrom each) and back (ToVariant each).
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
