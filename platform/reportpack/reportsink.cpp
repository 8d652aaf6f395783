#include "platform/reportpack/reportsink.h"

#include "platform/base/checkedfile.h"
#include "platform/base/editmask.h"
#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"

#include <QLocale>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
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
// columns; a column is as wide as its definition says, or as its head, or as the widest value
// it shows in the section, so no value moves the columns after it: names and descriptions
// (texts wider than a code) are cut to their width, numbers and codes are never cut (their
// column widens). A section's lines wait in a
// spool (memory up to a few MiB, then a temporary file: memory stays flat) until its widths
// are known, and go into the file at its end. A control character of a value (a line break)
// is written as a space, so every record stays one line.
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
    m_widths.clear();
    m_cut.clear();
    for (const ReportColumn& c : q.columns) {
      m_widths.push_back(std::max(c.width, int(headOf(c).size())));
      m_cut.push_back(c.format == ReportFormat::Text && c.width > kCodeChars);
    }
    m_spool.clear();
    m_spooled = 0;
    m_spoolFile.reset();
  }

  void GroupHeader(int, const QString& text) override {
    m_spool += kPlain;
    m_spool += clean(text).toUtf8();
    endSpoolLine();
  }

  // A record: its cells in one line of the spool, apart by kCell.
  void Row(const std::vector<QVariant>& values) override {
    const std::size_t n = m_query->columns.size();
    m_line.resize(0);  // its room kept
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) m_line += QLatin1Char(kCell);
      const QString text = FormatCell(values[i], m_query->columns[i].format);
      qsizetype size = text.size();
      if (m_cut[i])
        size = std::min<qsizetype>(size, m_widths[i]);
      else
        m_widths[i] = std::max(m_widths[i], int(size));
      appendClean(QStringView(text).left(size));
    }
    m_spool += m_line.toUtf8();
    endSpoolLine();
  }

  // The label spans the columns before the first value, cut to their width at the end.
  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    const int span = TotalLabelSpan(values);
    m_spool += kTotal;
    m_spool += char(std::min(span, 255));
    m_spool += clean(label).toUtf8();
    for (std::size_t i = std::size_t(span); i < m_query->columns.size(); ++i) {
      m_spool += kCell;
      const QString text = clean(FormatCell(values[i], m_query->columns[i].format));
      m_widths[i] = std::max(m_widths[i], int(text.size()));
      m_spool += text.toUtf8();
    }
    endSpoolLine();
  }

  void NoRows(const QString& text) override {
    m_spool += kPlain;
    m_spool += clean(text).toUtf8();
    endSpoolLine();
  }

  void EndSection() override {
    line(QString());
    if (!m_query->title.isEmpty()) line(m_query->title);
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      if (i > 0) m_line += QLatin1Char(' ');
      const QString head = headOf(c);
      const int pad = m_widths[i] - int(head.size());
      const int before = c.align == ReportAlign::Right    ? pad
                         : c.align == ReportAlign::Center ? pad / 2
                                                          : 0;
      m_line += QString(before, QLatin1Char(' ')) + head + QString(pad - before, QLatin1Char(' '));
    }
    flushLine();
    for (const int w : m_widths) {
      if (!m_line.isEmpty()) m_line += QLatin1Char(' ');
      m_line += QString(w, QLatin1Char('-'));
    }
    flushLine();
    replay();
    m_query = nullptr;
  }

  void End() override {
    write();
    m_file.Commit();
  }
  void Abandon() override { m_file.Discard(); }

private:
  static constexpr qsizetype kBlock = 1 << 18;
  // Text columns up to this many characters hold codes, never cut (as on paper).
  static constexpr int kCodeChars = 14;
  static constexpr qsizetype kSpoolInMemory = 4 << 20;
  // The spool's marks: a line's kind first (a record has none), cells apart.
  static constexpr char kPlain = '\x1e', kTotal = '\x1d', kCell = '\x1f';

  static QString headOf(const ReportColumn& c) { return c.title.isEmpty() ? c.field : c.title; }

  // A value as one line of text: control characters (the spool's marks among them) as spaces.
  static QString clean(QString text) {
    for (QChar& c : text)
      if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char(' ');
    return text;
  }

  // UTF-16 units of a UTF-8 text: the width the columns are counted in.
  static int unitsOf(const char* p, const char* end) {
    int n = 0;
    for (; p < end; ++p) {
      const auto b = static_cast<unsigned char>(*p);
      if ((b & 0xc0) != 0x80) n += b >= 0xf0 ? 2 : 1;
    }
    return n;
  }

  // Appends a value to the line, a control character (the spool's marks among them) as a
  // space.
  void appendClean(QStringView text) {
    const qsizetype from = m_line.size();
    m_line += text;
    QChar* c = m_line.data() + from;
    for (QChar* end = m_line.data() + m_line.size(); c < end; ++c)
      if (c->unicode() < 0x20 || c->unicode() == 0x7f) *c = QLatin1Char(' ');
  }

  void endSpoolLine() {
    m_spool += '\n';
    if (m_spool.size() < kSpoolInMemory) return;
    if (!m_spoolFile) {
      m_spoolFile = std::make_unique<QTemporaryFile>();
      if (!m_spoolFile->open())
        throw Exception(CheckedFile::CreateFailure(m_spoolFile->fileTemplate(), errno));
    }
    // The spool is the report's own scratch file: its failure is said as a write's.
    if (m_spoolFile->write(m_spool) != m_spool.size() || !m_spoolFile->flush())
      throw Exception(CheckedFile::WriteFailure(m_spoolFile->fileName(), errno));
    m_spooled += m_spool.size();
    m_spool.clear();
  }

  QString readFailure() const {
    return QStringLiteral("Não foi possível ler o arquivo temporário '%1' do relatório.")
        .arg(m_spoolFile->fileName());
  }

  // The spooled lines of the section laid out at its widths, into the file.
  void replay() {
    if (m_spoolFile) {
      if (!m_spoolFile->seek(0)) throw Exception(readFailure());
      QByteArray block;
      qint64 left = m_spooled;
      while (left > 0) {
        QByteArray more = m_spoolFile->read(std::min<qint64>(left, kSpoolInMemory));
        if (more.isEmpty()) throw Exception(readFailure());
        left -= more.size();
        block += more;
        const qsizetype last = block.lastIndexOf('\n');
        if (last < 0) continue;
        layOut(block.constData(), block.constData() + last + 1);
        block.remove(0, last + 1);
      }
      m_spoolFile.reset();
    }
    layOut(m_spool.constData(), m_spool.constData() + m_spool.size());
    m_spool.clear();
  }

  void pad(int spaces) { m_buffer.append(qsizetype(std::max(0, spaces)), ' '); }

  void aligned(const char* from, const char* to, std::size_t column) {
    const int free = m_widths[column] - unitsOf(from, to);
    const ReportAlign align = m_query->columns[column].align;
    const int before = align == ReportAlign::Right    ? free
                       : align == ReportAlign::Center ? free / 2
                                                      : 0;
    pad(before);
    m_buffer.append(from, to - from);
    pad(free - before);
  }

  void layOut(const char* p, const char* end) {
    while (p < end) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      if (*p == kPlain) {
        m_buffer.append(p + 1, eol - p - 1);
      } else {
        std::size_t column = 0;
        const char* at = p;
        if (*p == kTotal) {
          const std::size_t span = static_cast<unsigned char>(p[1]);
          int width = int(span) - 1;
          for (std::size_t i = 0; i < span; ++i) width += m_widths[i];
          const char* labelEnd =
              static_cast<const char*>(std::memchr(p + 2, kCell, std::size_t(eol - p - 2)));
          if (!labelEnd) labelEnd = eol;
          // The label cut to its columns, at a character's start.
          const char* cut = p + 2;
          int units = 0;
          while (cut < labelEnd) {
            const char* next = cut + 1;
            while (next < labelEnd && (static_cast<unsigned char>(*next) & 0xc0) == 0x80) ++next;
            const int u = unitsOf(cut, next);
            if (units + u > width) break;
            units += u;
            cut = next;
          }
          m_buffer.append(p + 2, cut - p - 2);
          pad(width - units);
          column = span;
          at = labelEnd;
          while (at < eol) {
            m_buffer += ' ';
            const char* next =
                static_cast<const char*>(std::memchr(at + 1, kCell, std::size_t(eol - at - 1)));
            if (!next) next = eol;
            aligned(at + 1, next, column++);
            at = next;
          }
        } else {
          for (;;) {
            const char* next =
                static_cast<const char*>(std::memchr(at, kCell, std::size_t(eol - at)));
            if (!next) next = eol;
            if (column > 0) m_buffer += ' ';
            aligned(at, next, column++);
            if (next == eol) break;
            at = next + 1;
          }
        }
      }
      m_buffer += '\n';
      if (m_buffer.size() >= kBlock) write();
      p = eol + 1;
    }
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
  std::vector<bool> m_cut;    // per column: a text cut to its width
  QByteArray m_spool;         // the section's lines not yet in the file (or the spool file)
  std::unique_ptr<QTemporaryFile> m_spoolFile;
  qint64 m_spooled = 0;  // bytes in the spool file
  QString m_line;        // the line being built
  QByteArray m_buffer;   // lines not yet written
};

}  // namespace

std::unique_ptr<ReportSink> MakeTxtSink(const QString& path) {
  return std::make_unique<TxtSink>(path);
}
