#include "platform/reportpack/reportsink.h"

#include "platform/base/checkedfile.h"
#include "platform/base/editmask.h"
#include "platform/base/exceptions.h"
#include "platform/base/oledate.h"
#include "platform/kit/environment.h"
#include "platform/reportpack/reportproof.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

ReportSink::~ReportSink() = default;

std::vector<ReportBlockLine> ReportHeading::Lines() const {
  if (!block.empty()) return block;
  std::vector<ReportBlockLine> out;
  for (const QString& p : params) {
    const qsizetype colon = p.indexOf(QLatin1Char(':'));
    out.emplace_back(colon > 0 ? p.left(colon) : p,
                     colon > 0 ? p.mid(colon + 1).trimmed() : QString());
  }
  return out;
}

QString TextWithin(const QString& text, int limit) {
  if (text.size() <= limit) return text;
  if (limit <= 0) return QString();
  qsizetype keep = limit - 1;
  if (keep > 0 && text[keep - 1].isHighSurrogate()) --keep;
  return text.left(keep) + QChar(0x2026);
}

QString ReportHeading::ParametersWithin(int limit, const QString& wholeAt) const {
  const std::vector<ReportBlockLine> lines = Lines();
  const QString sep = QStringLiteral("; ");
  QStringList whole;
  for (const ReportBlockLine& l : lines) whole << l.label + QStringLiteral(": ") + l.value;
  QString text = whole.join(sep);
  if (text.size() <= limit) return text;

  // The length of the line with each list showing shown[i] items, from the lengths of its
  // parts: linear in the items shown, whatever the lists hold.
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  auto rest = [&](qsizetype items, qsizetype shown) {
    return shown == 0 ? brazil.toString(qlonglong(items)) + QStringLiteral(" itens")
                      : QStringLiteral(" … e mais ") + brazil.toString(qlonglong(items - shown));
  };
  std::vector<qsizetype> shown(lines.size(), 0), used(lines.size(), 0);
  qsizetype fixed = sep.size() + wholeAt.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ReportBlockLine& l = lines[i];
    fixed += l.label.size() + 2 + (i > 0 ? sep.size() : 0);
    used[i] = l.IsList() ? rest(l.items.size(), 0).size() : l.value.size();
  }
  auto total = [&] {
    qsizetype n = fixed;
    for (const qsizetype u : used) n += u;
    return n;
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const ReportBlockLine& l = lines[i];
      const qsizetype n = l.items.size(), k = shown[i];
      if (k == n) continue;
      // The items so far, one more, and the count of the rest (none when all are shown).
      qsizetype items = 0;
      for (qsizetype j = 0; j <= k; ++j) items += l.items[j].size() + (j > 0 ? 2 : 0);
      const qsizetype now = items + (k + 1 < n ? rest(n, k + 1).size() : 0);
      const qsizetype before = used[i];
      used[i] = now;
      if (total() > limit) {
        used[i] = before;
        continue;
      }
      shown[i] = k + 1;
      grew = true;
    }
  }
  QStringList parts;
  bool cut = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ReportBlockLine& l = lines[i];
    QString value = l.value;
    if (l.IsList() && shown[i] < l.items.size()) {
      value = QStringList(l.items.mid(0, shown[i])).join(QStringLiteral(", ")) +
              rest(l.items.size(), shown[i]);
      cut = true;
    }
    parts << l.label + QStringLiteral(": ") + value;
  }
  if (cut) parts << wholeAt;
  return TextWithin(parts.join(sep), limit);
}

namespace {

// One a thread: the writers format on their own thread while the engine formats headings.
const QLocale& brazil() {
  thread_local const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
  return locale;
}

}  // namespace

QString FormatProductCode(const QString& code) {
  const QString c = code.trimmed();
  if (c.isEmpty()) return c;
  // The picture is parsed again only when another database brought another one.
  thread_local QString picture;
  thread_local EditMask mask;
  const QString current = DBPict(TPictType::Produto);
  if (current != picture) {
    mask = EditMask::Parse(current);
    picture = current;
  }
  if (mask.isEmpty()) return c;
  int digits = 0;
  for (const QChar ch : c)
    if (ch != QLatin1Char(' ')) ++digits;
  if (digits > mask.inputCount()) return c;
  const QString shown = mask.format(c);
  const std::vector<EditMask::Slot>& places = mask.positions();
  // Up to the last position the code fills: no literal or blank of an unfilled level.
  qsizetype end = 0;
  for (qsizetype i = 0; i < shown.size() && i < qsizetype(places.size()); ++i)
    if (places[std::size_t(i)].kind != EditMask::Kind::Literal && shown[i] != mask.blank())
      end = i + 1;
  return shown.left(end);
}

double NumberOf(const QVariant& value) {
  if (value.isNull()) return 0;
  bool ok = false;
  const double d = value.toDouble(&ok);
  return ok ? d : 0;
}

QDate DateOf(const QVariant& value) {
  if (value.isNull()) return {};
  const int id = value.metaType().id();
  if (id == QMetaType::QDate) return value.toDate();
  if (id == QMetaType::QDateTime) return value.toDateTime().date();
  const QString s = value.toString().trimmed();
  QDate d = QDate::fromString(s.left(10), Qt::ISODate);
  if (!d.isValid()) d = QDate::fromString(s.left(10), QStringLiteral("dd/MM/yyyy"));
  return d;
}

namespace {

// pt-BR figures without QLocale's general path (the writers format every cell): digits
// grouped by '.', decimals after ','. A figure that rounds to a negative zero, or one too
// large for the buffer, goes through QLocale, so the text is always QLocale's.
// The figure with `decimals` decimals, rounded as QLocale rounds: to the nearest, a value
// exactly halfway away from zero (std::to_chars takes the even one).
bool fixedDigits(double d, int decimals, char* digits, std::size_t size, char*& end) {
  auto r = std::to_chars(digits, digits + size, d, std::chars_format::fixed, decimals + 1);
  if (r.ec != std::errc()) return false;
  double back = 0;
  const bool tie =
      r.ptr[-1] == '5' && std::from_chars(digits, r.ptr, back).ec == std::errc() && back == d;
  if (!tie) {
    r = std::to_chars(digits, digits + size, d, std::chars_format::fixed, decimals);
    end = r.ptr;
    return r.ec == std::errc();
  }
  // Exactly halfway: drop the 5 and carry one into the last digit kept.
  end = r.ptr - 1;
  if (decimals == 0) --end;  // the point
  char* first = digits + (digits[0] == '-' ? 1 : 0);
  char* at = end;
  while (at > first) {
    --at;
    if (*at == '.') continue;
    if (*at != '9') {
      ++*at;
      return true;
    }
    *at = '0';
  }
  if (std::size_t(end - digits) + 1 >= size) return false;
  std::memmove(first + 1, first, std::size_t(end - first));
  *first = '1';
  ++end;
  return true;
}

// A whole number of units of 10^-decimals as a figure: grouped digits, decimals after ','.
void appendUnits(std::string& out, qint64 units, int decimals) {
  if (units < 0) out += '-';
  quint64 v = units < 0 ? quint64(0) - quint64(units) : quint64(units);
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  for (int i = 0; i < decimals; ++i, v /= 10) *--p = char('0' + v % 10);
  if (decimals > 0) *--p = ',';
  int group = 0;
  do {
    if (group++ == 3) {
      *--p = '.';
      group = 1;
    }
    *--p = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  out.append(p, std::size_t(end - p));
}

// The figure appended to out (ASCII, or QLocale's text where it takes over).
void appendBrazilNumber(std::string& out, double d, int decimals) {
  // A figure the engine rounded to its column is the double nearest a whole number of units:
  // rounded to those decimals it is that number, written at once (the general path below
  // prints the double's digits and looks at the one after the last).
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (decimals >= 0 && decimals <= 6 && std::fabs(d) < 1e15 / kScale[decimals]) {
    const double units = std::nearbyint(d * kScale[decimals]);
    if (units / kScale[decimals] == d && !(units == 0 && std::signbit(d))) {
      appendUnits(out, qint64(units), decimals);
      return;
    }
  }
  char digits[64];
  char* end = nullptr;
  if (!std::isfinite(d) || !fixedDigits(d, decimals, digits, sizeof digits, end)) {
    out += brazil().toString(d, 'f', decimals).toStdString();
    return;
  }
  const char* p = digits;
  const bool negative = *p == '-';
  if (negative) {
    ++p;
    bool zero = true;
    for (const char* q = p; q < end; ++q)
      if (*q >= '1' && *q <= '9') zero = false;
    if (zero) {
      out += brazil().toString(d, 'f', decimals).toStdString();
      return;
    }
  }
  const char* point = std::find(p, static_cast<const char*>(end), '.');
  const std::ptrdiff_t intDigits = point - p;
  if (negative) out += '-';
  for (std::ptrdiff_t i = 0; i < intDigits; ++i) {
    if (i > 0 && (intDigits - i) % 3 == 0) out += '.';
    out += p[i];
  }
  if (point != end) {
    out += ',';
    out.append(point + 1, std::size_t(end - point - 1));
  }
}

QString brazilNumber(double d, int decimals) {
  std::string s;
  appendBrazilNumber(s, d, decimals);
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool isDigits(QStringView s) {
  for (const QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

}  // namespace

QString FormatCell(const QVariant& value, ReportFormat format) {
  if (value.isNull()) return {};
  auto number = [&](int decimals) {
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok) return value.toString();
    return brazilNumber(d, decimals);
  };
  switch (format) {
    case ReportFormat::Text:
      return value.toString();
    case ReportFormat::Date: {
      // The zero date (30/12/1899) of an empty date edit is an empty date.
      // The stored ISO text ("2025-01-05", maybe with a time) turned round without parsing.
      if (value.metaType().id() == QMetaType::QString) {
        const QString s = value.toString();
        const QStringView v(s);
        if (v.size() >= 10 && v[4] == QLatin1Char('-') && v[7] == QLatin1Char('-') &&
            isDigits(v.mid(0, 4)) && isDigits(v.mid(5, 2)) && isDigits(v.mid(8, 2)) &&
            (v.size() == 10 || v[10] == QLatin1Char(' ') || v[10] == QLatin1Char('T')) &&
            QDate(v.mid(0, 4).toInt(), v.mid(5, 2).toInt(), v.mid(8, 2).toInt()).isValid()) {
          if (IsZeroDateText(v)) return {};
          QString out(10, Qt::Uninitialized);
          QChar* o = out.data();
          o[0] = v[8], o[1] = v[9], o[2] = QLatin1Char('/'), o[3] = v[5], o[4] = v[6];
          o[5] = QLatin1Char('/'), o[6] = v[0], o[7] = v[1], o[8] = v[2], o[9] = v[3];
          return out;
        }
      }
      const QDate d = DateOf(value);
      if (IsZeroDate(d)) return {};
      return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : value.toString();
    }
    case ReportFormat::Money:
      return number(2);
    case ReportFormat::Rate:
      return number(4);
    case ReportFormat::Quantity:
      return number(3);
    case ReportFormat::Integer:
      return number(0);
    case ReportFormat::Product:
      return FormatProductCode(value.toString());
    case ReportFormat::Document:
      return FormatDocument(value.toString());
  }
  return value.toString();
}

QString FormatDocument(const QString& digits) {
  const QString d = digits.trimmed();
  if (!isDigits(d)) return d;
  if (d.size() == 14)
    return QStringLiteral("%1.%2.%3/%4-%5")
        .arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
  if (d.size() == 11)
    return QStringLiteral("%1.%2.%3-%4").arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3), d.mid(9, 2));
  return d;
}

const QVariant& ReportValue::Variant() const {
  static const QVariant none;
  return m_variant ? *m_variant : none;
}

QVariant ReportValue::ToVariant() const {
  switch (m_kind) {
    case Kind::Null:
      break;
    case Kind::Number:
      return m_number;
    case Kind::Text:
      return QString::fromUtf8(m_text.data(), qsizetype(m_text.size()));
    case Kind::Variant:
      return Variant();
  }
  return {};
}

ReportRow::ReportRow(const ReportRow& other) {
  *this = other;
}

ReportRow& ReportRow::operator=(const ReportRow& other) {
  if (this == &other) return *this;
  m_cells = other.m_cells;
  m_variants = other.m_variants;
  m_used = 0;
  std::string_view all(other.m_texts.get(), other.m_used);
  if (other.m_used > m_room) grow(all);
  if (other.m_used) std::memcpy(m_texts.get(), all.data(), other.m_used);
  m_used = other.m_used;
  return *this;
}

void ReportRow::grow(std::string_view& coming) {
  const std::size_t room = std::max<std::size_t>({m_used + coming.size(), m_room * 2, 256});
  auto texts = std::make_unique<char[]>(room);
  if (m_used) std::memcpy(texts.get(), m_texts.get(), m_used);
  // A text of this row's own block (a value set from another of the row) moves with it.
  const std::less<const char*> before;
  const char* old = m_texts.get();
  if (old && !before(coming.data(), old) && before(coming.data(), old + m_used))
    coming = std::string_view(texts.get() + (coming.data() - old), coming.size());
  m_texts = std::move(texts);
  m_room = room;
}

void ReportRow::SetVariant(std::size_t i, const QVariant& v) {
  Cell& c = m_cells[i];
  c.kind = ReportValue::Kind::Variant;
  c.at = std::uint32_t(m_variants.size());
  m_variants.push_back(v);
}

void ReportRow::SetFrom(std::size_t i, const QVariant& v) {
  if (v.isNull())
    SetNull(i);
  else if (v.metaType().id() == QMetaType::QString)
    SetText(i, static_cast<const QString*>(v.constData())->toStdString());
  else if (v.metaType().id() == QMetaType::Double)
    SetNumber(i, v.toDouble());
  else
    SetVariant(i, v);
}

void ReportRow::Set(std::size_t i, const ReportValue& v) {
  switch (v.kind()) {
    case ReportValue::Kind::Null:
      SetNull(i);
      break;
    case ReportValue::Kind::Number:
      SetNumber(i, v.Number());
      break;
    case ReportValue::Kind::Text:
      SetText(i, v.Text());
      break;
    case ReportValue::Kind::Variant:
      SetVariant(i, v.Variant());
      break;
  }
}

ReportRow RowOf(const std::vector<QVariant>& values) {
  ReportRow row(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) row.SetFrom(i, values[i]);
  return row;
}

std::vector<QVariant> VariantsOf(const ReportRow& row) {
  std::vector<QVariant> out;
  out.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) out.push_back(row[i].ToVariant());
  return out;
}

bool ValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time: most texts are all ASCII.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int n = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // the range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
      n = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      n = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;  // no surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
      n = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= n; ++i)
      if ((p[i] & 0xc0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

namespace {

// The decimals a figure format is shown with; -1 for the other formats.
int shownDecimals(ReportFormat format) {
  switch (format) {
    case ReportFormat::Money:
      return 2;
    case ReportFormat::Rate:
      return 4;
    case ReportFormat::Quantity:
      return 3;
    case ReportFormat::Integer:
      return 0;
    default:
      return -1;
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The stored ISO day ("2025-01-05", maybe with a time after a blank or a T) as dd/MM/yyyy,
// turned round without parsing; false for any other text.
bool appendIsoDay(std::string& out, std::string_view v) {
  if (v.size() < 10 || v[4] != '-' || v[7] != '-' ||
      (v.size() > 10 && v[10] != ' ' && v[10] != 'T'))
    return false;
  for (const int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(v[std::size_t(i)])) return false;
  auto num = [&](int from, int n) {
    int r = 0;
    for (int i = from; i < from + n; ++i) r = r * 10 + (v[std::size_t(i)] - '0');
    return r;
  };
  if (!QDate::isValid(num(0, 4), num(5, 2), num(8, 2))) return false;
  if (v.substr(0, 10) == "1899-12-30") return true;  // the zero date of an empty date edit
  const char day[10] = {v[8], v[9], '/', v[5], v[6], '/', v[0], v[1], v[2], v[3]};
  out.append(day, 10);
  return true;
}

// A product code as FormatProductCode shows it, kept per thread for the codes met before
// (a report repeats its products and families over and over).
void appendProductCode(std::string& out, std::string_view code) {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  thread_local QString picture;
  thread_local std::unordered_map<std::string, std::string, Hash, std::equal_to<>> shown;
  const QString current = DBPict(TPictType::Produto);
  if (current != picture || shown.size() > 65536) {
    shown.clear();
    picture = current;
  }
  auto it = shown.find(code);
  if (it == shown.end())
    it = shown
             .emplace(std::string(code),
                      FormatProductCode(QString::fromUtf8(code.data(), qsizetype(code.size())))
                          .toStdString())
             .first;
  out += it->second;
}

}  // namespace

void AppendCell(std::string& out, const ReportValue& value, ReportFormat format) {
  switch (value.kind()) {
    case ReportValue::Kind::Null:
      return;
    case ReportValue::Kind::Number:
      if (const int decimals = shownDecimals(format); decimals >= 0) {
        appendBrazilNumber(out, value.Number(), decimals);
        return;
      }
      break;
    case ReportValue::Kind::Text:
      switch (format) {
        case ReportFormat::Text:
          out += value.Text();
          return;
        case ReportFormat::Date:
          if (appendIsoDay(out, value.Text())) return;
          break;
        case ReportFormat::Product:
          appendProductCode(out, value.Text());
          return;
        default:
          break;
      }
      break;
    case ReportValue::Kind::Variant:
      break;
  }
  out += FormatCell(value.ToVariant(), format).toStdString();
}

QString FormatCell(const ReportValue& value, ReportFormat format) {
  if (value.kind() == ReportValue::Kind::Variant) return FormatCell(value.Variant(), format);
  std::string s;
  AppendCell(s, value, format);
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

int TotalLabelSpan(const std::vector<QVariant>& values) {
  int span = 0;
  while (span < int(values.size()) && values[std::size_t(span)].isNull()) ++span;
  return std::max(1, span);
}

namespace {

// Fixed-width text (UTF-8, lines ended by LF): the report's heading and its parameters one
// to a line at the top, then per section its title, column heads and rows. One space between
// columns; a column is as wide as its definition says, or as its head, or as the widest value
// it shows in the section, so no value moves the columns after it: names and descriptions
// (texts wider than a code) are cut to their width, numbers and codes are never cut (their
// column widens). A control character of a value (a line break) is written as a space, so
// every record stays one line.
//
// A section's heads go into the file at the widths its definition gives, and its lines after
// them as they come, as long as no value widens a column (the usual case). At the first
// widening the lines written so far are taken back from the file into a spool (memory up to
// 1 MiB, then a temporary file: memory stays flat), the file is cut back to where the
// section began, and the rest of the section waits in the spool too, until the section ends,
// when its heads go into the file at the final widths and then its lines, each laid out
// again at the final widths (the widths each line was laid out at are kept, one entry per
// widening).
class TxtSink final : public ReportSink {
public:
  explicit TxtSink(const QString& path) : m_file(path) {
    m_file.Open();
    m_buffer.reserve(kBlock + 4096);
  }
  void Begin(const ReportHeading& h) override {
    line(h.code + QStringLiteral("  ") + h.title);
    for (const ReportBlockLine& l : h.Lines()) line(l.label + QStringLiteral(": ") + l.value);
    line(QStringLiteral("Emitido em ") + h.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")) +
         (h.issuedBy.isEmpty() ? QString() : QStringLiteral(" por ") + h.issuedBy));
  }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    m_widths.clear();
    m_cut.clear();
    for (const ReportColumn& c : q.columns) {
      m_widths.push_back(std::max(c.width, int(headOf(c).size())));
      m_cut.push_back(c.format == ReportFormat::Text && c.width > kCodeChars);
    }
    m_cells.assign(q.columns.size(), std::string());
    m_views.assign(q.columns.size(), std::string_view());
    m_units.assign(q.columns.size(), 0);
    m_spool.resize(0);
    m_spool.reserve(kSpoolInMemory + kBlock);  // grown once, not by doubling
    m_spooled = 0;
    m_spoolFile.reset();
    m_lines = 0;
    m_epochs.assign(1, {0, m_widths});
    m_special.clear();
    // Straight into the file; where the section begins is kept for a widening.
    write();
    m_sectionStart = m_written;
    m_sectionSha.CopyFrom(m_sha);
    heads();
    m_linesStart = m_written + m_buffer.size();
    m_direct = true;
  }

  void GroupHeader(int, const QString& text) override { plain(text); }
  void NoRows(const QString& text) override { plain(text); }

  // The cells are laid out in UTF-8 as the engine gave the texts: no text is converted.
  // A text of a text column is taken from the row as it is; the line is laid out in place at
  // the end of the file's buffer (or the spool's).
  void Row(ReportRow& values) override {
    const std::size_t n = m_query->columns.size();
    for (std::size_t i = 0; i < n; ++i) {
      const ReportValue v = values[i];
      const ReportFormat format = m_query->columns[i].format;
      std::string_view text;
      if (v.kind() == ReportValue::Kind::Text && format == ReportFormat::Text) {
        text = v.Text();
      } else {
        std::string& cell = m_cells[i];
        cell.clear();  // its room kept
        AppendCell(cell, v, format);
        text = cell;
      }
      int units = Utf16Units(text);
      if (m_cut[i] && units > m_widths[i]) units = cut(text, m_widths[i]);
      m_views[i] = text;
      m_units[i] = units;
    }
    widen(0);  // may leave the file for the spool
    QByteArray& out = m_direct ? m_buffer : m_spool;
    qsizetype size = qsizetype(n);  // the blanks between the cells and the line's end
    for (std::size_t i = 0; i < n; ++i)
      size += qsizetype(m_views[i].size()) + (m_widths[i] - m_units[i]);
    const qsizetype at = out.size();
    out.resize(at + size);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) *p++ = ' ';
      const int free = m_widths[i] - m_units[i];
      const ReportAlign align = m_query->columns[i].align;
      const int before = align == ReportAlign::Right    ? free
                         : align == ReportAlign::Center ? free / 2
                                                        : 0;
      std::memset(p, ' ', std::size_t(before));
      p += before;
      for (const char c : m_views[i])  // a control character as a space
        *p++ = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
      std::memset(p, ' ', std::size_t(free - before));
      p += free - before;
    }
    *p = '\n';
    ++m_lines;
    if (m_direct) {
      if (m_buffer.size() >= kBlock) write();
    } else if (m_spool.size() >= kSpoolInMemory) {
      spill();
    }
  }

  // The label spans the columns before the first value, cut to their width.
  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    const std::size_t n = m_query->columns.size();
    const std::size_t span = std::size_t(std::min(TotalLabelSpan(values), int(n)));
    for (std::size_t i = span; i < n; ++i) {
      m_cells[i] = FormatCell(values[i], m_query->columns[i].format).toStdString();
      m_units[i] = Utf16Units(m_cells[i]);
    }
    widen(span);
    int labelWidth = int(span) - 1;
    for (std::size_t i = 0; i < span; ++i) labelWidth += m_widths[i];
    m_line.clear();
    const std::string shown = QStringView(label).left(labelWidth).toString().toStdString();
    appendClean(shown);
    m_line.append(std::size_t(std::max(0, labelWidth - Utf16Units(shown))), ' ');
    for (std::size_t i = span; i < n; ++i) {
      m_line += ' ';
      pad(m_cells[i], m_units[i], i);
    }
    m_special.push_back({m_lines, int(span)});
    spoolLine();
  }

  void EndSection() override {
    if (!m_direct) {
      heads();
      replay();
    }
    m_direct = false;
    m_query = nullptr;
  }

  // The last line gives the digest of every byte before it (reportproof.h).
  void End() override {
    write();
    m_buffer = TxtDigestLine(m_sha.HexResult());
    if (m_file.write(m_buffer) != m_buffer.size()) throw Exception(m_file.Failure());
    m_file.Commit();
  }
  void Abandon() override { m_file.Discard(); }

private:
  static constexpr qsizetype kBlock = 1 << 18;
  // Text columns up to this many characters hold codes, never cut (as on paper).
  static constexpr int kCodeChars = 14;
  static constexpr qsizetype kSpoolInMemory = 1 << 20;

  struct Epoch {
    qint64 from;  // the first line laid out at these widths
    std::vector<int> widths;
  };
  struct Special {
    qint64 line;
    int span;  // of a total line's label; 0: a line of text (a group heading)
  };

  static QString headOf(const ReportColumn& c) { return c.title.isEmpty() ? c.field : c.title; }

  // A blank line, the section's title, its column heads and their rule, at the widths now.
  void heads() {
    line(QString());
    if (!m_query->title.isEmpty()) line(m_query->title);
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      if (i > 0) m_line += ' ';
      const std::string head = headOf(m_query->columns[i]).toStdString();
      pad(head, Utf16Units(head), i);
    }
    flushLine();
    for (const int w : m_widths) {
      if (!m_line.empty()) m_line += ' ';
      m_line.append(std::size_t(w), '-');
    }
    flushLine();
  }

  // The section's lines written so far back from the file into the spool, the file (and its
  // digest) as it was before the section: from here on the section is laid out at its end.
  void toSpool() {
    write();
    std::string block;
    for (qint64 at = m_linesStart; at < m_written;) {
      const qint64 n = std::min<qint64>(m_written - at, kSpoolInMemory);
      block.resize(std::size_t(n));
      if (!m_file.ReadAt(at, block.data(), n))
        throw Exception(
            QStringLiteral("Não foi possível ler de volta o arquivo temporário do relatório '%1'.")
                .arg(QDir::toNativeSeparators(m_file.Path())));
      m_spool.append(block.data(), qsizetype(n));
      if (m_spool.size() >= kSpoolInMemory) spill();
      at += n;
    }
    m_file.CutTo(m_sectionStart);
    m_written = m_sectionStart;
    m_sha.CopyFrom(m_sectionSha);
    m_direct = false;
  }

  // Widens the columns from `from` on to the values of the line being laid out; the lines
  // from this one on are laid out at the new widths.
  void widen(std::size_t from) {
    bool wider = false;
    for (std::size_t i = from; i < m_cells.size(); ++i)
      if (m_units[i] > m_widths[i]) {
        m_widths[i] = m_units[i];
        wider = true;
      }
    if (!wider) return;
    if (m_direct) toSpool();
    if (m_epochs.back().from == m_lines)
      m_epochs.back().widths = m_widths;
    else
      m_epochs.push_back({m_lines, m_widths});
  }

  // Appends a value (UTF-8) to the line, a control character as a space.
  void appendClean(std::string_view text) {
    const std::size_t from = m_line.size();
    m_line += text;
    for (auto c = m_line.begin() + std::ptrdiff_t(from); c != m_line.end(); ++c)
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = ' ';
  }

  // Cuts a UTF-8 text to at most `width` UTF-16 units, between characters; its units after.
  static int cut(std::string_view& text, int width) {
    int units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto b = static_cast<unsigned char>(text[at]);
      const int take = b >= 0xf0 ? 2 : 1;
      if (units + take > width) break;
      units += take;
      ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
    }
    text = text.substr(0, at);
    return units;
  }

  // Appends a cell (`units` UTF-16 units wide) padded to its column's width as its column
  // aligns it.
  void pad(std::string_view text, int units, std::size_t column) {
    const int free = m_widths[column] - units;
    const ReportAlign align = m_query->columns[column].align;
    const int before = align == ReportAlign::Right    ? free
                       : align == ReportAlign::Center ? free / 2
                                                      : 0;
    if (before > 0) m_line.append(std::size_t(before), ' ');
    appendClean(text);
    if (free - before > 0) m_line.append(std::size_t(free - before), ' ');
  }

  void plain(const QString& text) {
    m_line.clear();
    appendClean(text.toStdString());
    m_special.push_back({m_lines, 0});
    spoolLine();
  }

  void spoolLine() {
    if (m_direct) {
      ++m_lines;
      flushLine();
      return;
    }
    m_spool.append(m_line.data(), qsizetype(m_line.size()));
    m_spool += '\n';
    ++m_lines;
    if (m_spool.size() >= kSpoolInMemory) spill();
  }

  // The spool's memory into its temporary file.
  void spill() {
    if (!m_spoolFile) {
      m_spoolFile = std::make_unique<QTemporaryFile>();
      if (!m_spoolFile->open())
        throw Exception(CheckedFile::CreateFailure(m_spoolFile->fileTemplate(), errno));
    }
    // The spool is the report's own scratch file: its failure is said as a write's.
    if (m_spoolFile->write(m_spool) != m_spool.size() || !m_spoolFile->flush())
      throw Exception(CheckedFile::WriteFailure(m_spoolFile->fileName(), errno));
    m_spooled += m_spool.size();
    m_spool.resize(0);  // its room kept
  }

  QString readFailure() const {
    return QStringLiteral("Não foi possível ler o arquivo temporário '%1' do relatório.")
        .arg(m_spoolFile->fileName());
  }

  // The spooled lines into the file: as they are, or laid out again at the final widths.
  void replay() {
    const bool asTheyAre = m_epochs.size() == 1;
    m_epochAt = 0;
    m_specialAt = 0;
    m_lineAt = 0;
    if (m_spoolFile) {
      if (!m_spoolFile->seek(0)) throw Exception(readFailure());
      QByteArray block;
      qint64 left = m_spooled;
      while (left > 0) {
        const qsizetype kept = block.size();
        block.resize(kept + qsizetype(std::min<qint64>(left, kSpoolInMemory)));
        const qint64 got = m_spoolFile->read(block.data() + kept, block.size() - kept);
        if (got <= 0) throw Exception(readFailure());
        block.resize(kept + qsizetype(got));
        left -= got;
        if (asTheyAre) {
          write();
          m_buffer.swap(block);  // written and digested as every other block
          write();
          m_buffer.swap(block);
          block.resize(0);
          continue;
        }
        const qsizetype last = block.lastIndexOf('\n');
        if (last < 0) continue;
        layOut(block.constData(), block.constData() + last + 1);
        block.remove(0, last + 1);
      }
      m_spoolFile.reset();
    }
    if (asTheyAre)
      m_buffer += m_spool;
    else
      layOut(m_spool.constData(), m_spool.constData() + m_spool.size());
    m_spool.clear();
    if (m_buffer.size() >= kBlock) write();
  }

  // The end of `units` UTF-16 units of UTF-8 text from p (at most end).
  static const char* after(const char* p, const char* end, int units) {
    while (p < end && units > 0) {
      const auto b = static_cast<unsigned char>(*p);
      units -= b >= 0xf0 ? 2 : 1;
      ++p;
      while (p < end && (static_cast<unsigned char>(*p) & 0xc0) == 0x80) ++p;
    }
    return p;
  }

  // Moves a cell laid out at width `was` to the final width of its column.
  void relaid(const char* from, const char* to, int was, std::size_t column) {
    const int more = m_widths[column] - was;
    const ReportAlign align = m_query->columns[column].align;
    if (align == ReportAlign::Center && more > 0) {
      const char* a = from;
      const char* b = to;
      while (a < b && *a == ' ') ++a;
      while (b > a && b[-1] == ' ') --b;
      int units = 0;
      for (const char* c = a; c < b; ++c)
        if ((static_cast<unsigned char>(*c) & 0xc0) != 0x80)
          units += static_cast<unsigned char>(*c) >= 0xf0 ? 2 : 1;
      const int free = m_widths[column] - units;
      m_buffer.append(qsizetype(free / 2), ' ');
      m_buffer.append(a, b - a);
      m_buffer.append(qsizetype(free - free / 2), ' ');
      return;
    }
    if (align == ReportAlign::Right) m_buffer.append(qsizetype(more), ' ');
    m_buffer.append(from, to - from);
    if (align != ReportAlign::Right) m_buffer.append(qsizetype(more), ' ');
  }

  // Lines laid out at the widths of their epoch, laid out again at the final widths.
  void layOut(const char* p, const char* end) {
    while (p < end) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      while (m_epochAt + 1 < m_epochs.size() && m_epochs[m_epochAt + 1].from <= m_lineAt)
        ++m_epochAt;
      const std::vector<int>& was = m_epochs[m_epochAt].widths;
      const Special* special =
          m_specialAt < m_special.size() && m_special[m_specialAt].line == m_lineAt
              ? &m_special[m_specialAt++]
              : nullptr;
      if (special && special->span == 0) {
        m_buffer.append(p, eol - p);
      } else {
        std::size_t column = 0;
        const char* at = p;
        if (special) {
          const std::size_t span = std::size_t(special->span);
          int wasLabel = int(span) - 1, label = int(span) - 1;
          for (std::size_t i = 0; i < span; ++i) wasLabel += was[i], label += m_widths[i];
          const char* next = after(at, eol, wasLabel);
          m_buffer.append(at, next - at);
          m_buffer.append(qsizetype(label - wasLabel), ' ');
          at = next;
          column = span;
        }
        for (; column < m_widths.size(); ++column) {
          if (column > 0) {
            m_buffer += ' ';
            if (at < eol) ++at;
          }
          const char* next = after(at, eol, was[column]);
          relaid(at, next, was[column], column);
          at = next;
        }
      }
      m_buffer += '\n';
      if (m_buffer.size() >= kBlock) write();
      ++m_lineAt;
      p = eol + 1;
    }
  }

  void line(const QString& text) {
    m_line = text.toStdString();
    flushLine();
  }

  void flushLine() {
    m_buffer.append(m_line.data(), qsizetype(m_line.size()));
    m_buffer += '\n';
    m_line.clear();
    if (m_buffer.size() >= kBlock) write();
  }

  void write() {
    if (m_buffer.isEmpty()) return;
    if (m_file.write(m_buffer) != m_buffer.size()) throw Exception(m_file.Failure());
    m_sha.AddData(m_buffer);
    m_written += m_buffer.size();
    m_buffer.resize(0);  // its room kept
  }

  CheckedFile m_file;
  Sha256 m_sha;               // of the lines written
  qint64 m_written = 0;       // bytes in the file
  bool m_direct = false;      // the section's lines go straight into the file
  qint64 m_sectionStart = 0;  // where the section began in the file (before its heads)
  qint64 m_linesStart = 0;    // where its lines began
  Sha256 m_sectionSha;        // the digest where the section began
  const ReportQuery* m_query = nullptr;
  std::vector<int> m_widths;              // of the section's columns, in characters
  std::vector<bool> m_cut;                // per column: a text cut to its width
  std::vector<std::string> m_cells;       // a line's cells, UTF-8
  std::vector<std::string_view> m_views;  // a record's cells: in m_cells or in its row
  std::vector<int> m_units;               // their widths in UTF-16 units
  QByteArray m_spool;  // the section's lines not yet in the file (or the spool file)
  std::unique_ptr<QTemporaryFile> m_spoolFile;
  qint64 m_spooled = 0;            // bytes in the spool file
  qint64 m_lines = 0;              // lines spooled
  std::vector<Epoch> m_epochs;     // the widths the lines were laid out at, from the first
  std::vector<Special> m_special;  // the lines that are no records, in order
  std::size_t m_epochAt = 0, m_specialAt = 0;  // while laying out again
  qint64 m_lineAt = 0;
  std::string m_line;   // the line being built, UTF-8
  QByteArray m_buffer;  // lines not yet written
};

}  // namespace

std::unique_ptr<ReportSink> MakeTxtSink(const QString& path) {
  return std::make_unique<TxtSink>(path);
}
