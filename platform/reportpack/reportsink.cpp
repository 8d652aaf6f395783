#include "platform/reportpack/reportsink.h"

#include "platform/base/checkedfile.h"
#include "platform/base/editmask.h"
#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

ReportSink::~ReportSink() = default;

std::vector<std::pair<QString, QString>> ReportHeading::Lines() const {
  if (!block.empty()) return block;
  std::vector<std::pair<QString, QString>> out;
  for (const QString& p : params) {
    const qsizetype colon = p.indexOf(QLatin1Char(':'));
    out.emplace_back(colon > 0 ? p.left(colon) : p,
                     colon > 0 ? p.mid(colon + 1).trimmed() : QString());
  }
  return out;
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

QString brazilNumber(double d, int decimals) {
  char digits[64];
  char* end = nullptr;
  if (!std::isfinite(d) || !fixedDigits(d, decimals, digits, sizeof digits, end))
    return brazil().toString(d, 'f', decimals);
  const char* p = digits;
  const bool negative = *p == '-';
  if (negative) {
    ++p;
    bool zero = true;
    for (const char* q = p; q < end; ++q)
      if (*q >= '1' && *q <= '9') zero = false;
    if (zero) return brazil().toString(d, 'f', decimals);
  }
  const char* point = std::find(p, static_cast<const char*>(end), '.');
  const qsizetype intDigits = point - p;
  QString out;
  out.reserve(qsizetype(end - digits) + intDigits / 3 + 1);
  if (negative) out += QLatin1Char('-');
  for (qsizetype i = 0; i < intDigits; ++i) {
    if (i > 0 && (intDigits - i) % 3 == 0) out += QLatin1Char('.');
    out += QLatin1Char(p[i]);
  }
  if (point != end) {
    out += QLatin1Char(',');
    for (const char* q = point + 1; q < end; ++q) out += QLatin1Char(*q);
  }
  return out;
}

const QDate kZeroDate(1899, 12, 30);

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
          if (v.startsWith(u"1899-12-30")) return {};
          QString out(10, Qt::Uninitialized);
          QChar* o = out.data();
          o[0] = v[8], o[1] = v[9], o[2] = QLatin1Char('/'), o[3] = v[5], o[4] = v[6];
          o[5] = QLatin1Char('/'), o[6] = v[0], o[7] = v[1], o[8] = v[2], o[9] = v[3];
          return out;
        }
      }
      const QDate d = DateOf(value);
      if (d == kZeroDate) return {};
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

int TotalLabelSpan(const std::vector<QVariant>& values) {
  int span = 0;
  while (span < int(values.size()) && values[std::size_t(span)].isNull()) ++span;
  return std::max(1, span);
}

namespace {

// Fixed-width text (UTF-8, lines ended by LF): the report's heading and its parameters one
// to a line at the top, then per section its title, column heads and rows. One space between
// columns, texts cut to their width; numbers and codes are never cut (a figure wider than its
// column pushes the line rather than lose digits). A column is at least as wide as its head,
// so no head loses letters. Lines are gathered in one buffer written in large blocks.
class TxtSink final : public ReportSink {
public:
  explicit TxtSink(const QString& path) : m_file(path) {
    m_file.Open();
    m_buffer.reserve(kBlock + 4096);
  }

  void Begin(const ReportHeading& h) override {
    line(h.code + QStringLiteral("  ") + h.title);
    for (const auto& [label, value] : h.Lines()) line(label + QStringLiteral(": ") + value);
    line(QStringLiteral("Emitido em ") + h.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")) +
         (h.issuedBy.isEmpty() ? QString() : QStringLiteral(" por ") + h.issuedBy));
  }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    line(QString());
    if (!q.title.isEmpty()) line(q.title);
    m_widths.clear();
    m_line.clear();
    for (const ReportColumn& c : q.columns) {
      const QString head = c.title.isEmpty() ? c.field : c.title;
      m_widths.push_back(std::max(c.width, int(head.size())));
      if (!m_line.isEmpty()) m_line += QLatin1Char(' ');
      fit(head, m_widths.back(), c.align, false);
    }
    flushLine();
    for (const int w : m_widths) {
      if (!m_line.isEmpty()) m_line += QLatin1Char(' ');
      m_line += QString(w, QLatin1Char('-'));
    }
    flushLine();
  }

  void GroupHeader(int, const QString& text) override { line(text); }

  void Row(const std::vector<QVariant>& values) override {
    const std::size_t n = m_query->columns.size();
    for (std::size_t i = 0; i < n; ++i) {
      const ReportColumn& c = m_query->columns[i];
      if (i > 0) m_line += QLatin1Char(' ');
      fit(FormatCell(values[i], c.format), m_widths[i], c.align, c.format == ReportFormat::Text);
    }
    flushLine();
  }

  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    const int span = TotalLabelSpan(values);
    int labelWidth = span - 1;
    for (int i = 0; i < span; ++i) labelWidth += m_widths[std::size_t(i)];
    fit(label, labelWidth, ReportAlign::Left, true);
    for (std::size_t i = std::size_t(span); i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      m_line += QLatin1Char(' ');
      fit(FormatCell(values[i], c.format), m_widths[i], c.align, false);
    }
    flushLine();
  }

  void NoRows(const QString& text) override { line(text); }
  void EndSection() override {}

  void End() override {
    write();
    m_file.Commit();
  }
  void Abandon() override { m_file.Discard(); }

private:
  static constexpr qsizetype kBlock = 1 << 18;

  // Appends the text padded or cut to its width to the line being built.
  void fit(const QString& text, int width, ReportAlign align, bool cut) {
    if (text.size() >= width) {
      m_line += cut ? QStringView(text).left(width) : QStringView(text);
      return;
    }
    const int pad = width - int(text.size());
    const int before = align == ReportAlign::Right    ? pad
                       : align == ReportAlign::Center ? pad / 2
                                                      : 0;
    m_line.resize(m_line.size() + before, QLatin1Char(' '));
    m_line += text;
    m_line.resize(m_line.size() + pad - before, QLatin1Char(' '));
  }

  void line(const QString& text) {
    m_line = text;
    flushLine();
  }

  void flushLine() {
    m_buffer += m_line.toUtf8();
    m_buffer += '\n';
    m_line.clear();
    if (m_buffer.size() >= kBlock) write();
  }

  void write() {
    if (m_buffer.isEmpty()) return;
    if (m_file.write(m_buffer) != m_buffer.size()) throw Exception(m_file.Failure());
    m_buffer.clear();
  }

  CheckedFile m_file;
  const ReportQuery* m_query = nullptr;
  std::vector<int> m_widths;  // of the section's columns, in characters
  QString m_line;             // the line being built
  QByteArray m_buffer;        // lines not yet written
};

}  // namespace

std::unique_ptr<ReportSink> MakeTxtSink(const QString& path) {
  return std::make_unique<TxtSink>(path);
}
