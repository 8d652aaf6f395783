#include "platform/reportpack/reportsink.h"

#include "platform/base/checkedfile.h"
#include "platform/base/editmask.h"
#include "platform/base/exceptions.h"
#include "platform/base/oledate.h"
#include "platform/kit/environment.h"
#include "platform/reportpack/reportproof.h"

#include <QLocale>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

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
// A section's lines are laid out at the widths known so far and wait in a spool (memory up
// to 1 MiB, then a temporary file: memory stays flat) until the section ends, when its
// heads go into the file and then the spool: as it is when no value widened a column after
// the first line (the usual case), else each line laid out again at the final widths (the
// widths each line was laid out at are kept, one entry per widening).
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
    m_cells.assign(q.columns.size(), QString());
    m_spool.resize(0);
    m_spool.reserve(kSpoolInMemory + kBlock);  // grown once, not by doubling
    m_spooled = 0;
    m_spoolFile.reset();
    m_lines = 0;
    m_epochs.assign(1, {0, m_widths});
    m_special.clear();
  }

  void GroupHeader(int, const QString& text) override { plain(text); }
  void NoRows(const QString& text) override { plain(text); }

  void Row(const std::vector<QVariant>& values) override {
    const std::size_t n = m_query->columns.size();
    for (std::size_t i = 0; i < n; ++i) {
      QString& text = m_cells[i];
      text = FormatCell(values[i], m_query->columns[i].format);
      if (m_cut[i] && text.size() > m_widths[i]) text.truncate(m_widths[i]);
    }
    widen(0);
    m_line.resize(0);  // its room kept
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) m_line += QLatin1Char(' ');
      pad(m_cells[i], i);
    }
    spoolLine();
  }

  // The label spans the columns before the first value, cut to their width.
  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    const std::size_t n = m_query->columns.size();
    const std::size_t span = std::size_t(std::min(TotalLabelSpan(values), int(n)));
    for (std::size_t i = span; i < n; ++i)
      m_cells[i] = FormatCell(values[i], m_query->columns[i].format);
    widen(span);
    int labelWidth = int(span) - 1;
    for (std::size_t i = 0; i < span; ++i) labelWidth += m_widths[i];
    m_line.resize(0);
    appendClean(QStringView(label).left(labelWidth));
    m_line.resize(labelWidth, QLatin1Char(' '));
    for (std::size_t i = span; i < n; ++i) {
      m_line += QLatin1Char(' ');
      pad(m_cells[i], i);
    }
    m_special.push_back({m_lines, int(span)});
    spoolLine();
  }

  void EndSection() override {
    line(QString());
    if (!m_query->title.isEmpty()) line(m_query->title);
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      if (i > 0) m_line += QLatin1Char(' ');
      pad(headOf(m_query->columns[i]), i);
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

  // Widens the columns from `from` on to the values of the line being laid out; the lines
  // from this one on are laid out at the new widths.
  void widen(std::size_t from) {
    bool wider = false;
    for (std::size_t i = from; i < m_cells.size(); ++i)
      if (m_cells[i].size() > m_widths[i]) {
        m_widths[i] = int(m_cells[i].size());
        wider = true;
      }
    if (!wider) return;
    if (m_epochs.back().from == m_lines)
      m_epochs.back().widths = m_widths;
    else
      m_epochs.push_back({m_lines, m_widths});
  }

  // Appends a value to the line, a control character as a space.
  void appendClean(QStringView text) {
    const qsizetype from = m_line.size();
    m_line += text;
    QChar* c = m_line.data() + from;
    for (QChar* end = m_line.data() + m_line.size(); c < end; ++c)
      if (c->unicode() < 0x20 || c->unicode() == 0x7f) *c = QLatin1Char(' ');
  }

  // Appends a cell padded to its column's width as its column aligns it.
  void pad(const QString& text, std::size_t column) {
    const int free = m_widths[column] - int(text.size());
    const ReportAlign align = m_query->columns[column].align;
    const int before = align == ReportAlign::Right    ? free
                       : align == ReportAlign::Center ? free / 2
                                                      : 0;
    if (before > 0) m_line.resize(m_line.size() + before, QLatin1Char(' '));
    appendClean(text);
    if (free - before > 0) m_line.resize(m_line.size() + free - before, QLatin1Char(' '));
  }

  void plain(const QString& text) {
    m_line.resize(0);
    appendClean(text);
    m_special.push_back({m_lines, 0});
    spoolLine();
  }

  void spoolLine() {
    m_spool += m_line.toUtf8();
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
          if (m_file.write(block) != block.size()) throw Exception(m_file.Failure());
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
    m_line = text;
    flushLine();
  }

  void flushLine() {
    m_buffer += m_line.toUtf8();
    m_buffer += '\n';
    m_line.resize(0);
    if (m_buffer.size() >= kBlock) write();
  }

  void write() {
    if (m_buffer.isEmpty()) return;
    if (m_file.write(m_buffer) != m_buffer.size()) throw Exception(m_file.Failure());
    m_sha.AddData(m_buffer);
    m_buffer.clear();
  }

  CheckedFile m_file;
  Sha256 m_sha;  // of the lines written
  const ReportQuery* m_query = nullptr;
  std::vector<int> m_widths;  // of the section's columns, in characters
  std::vector<bool> m_cut;    // per column: a text cut to its width
  std::vector<QString> m_cells;
  QByteArray m_spool;  // the section's lines not yet in the file (or the spool file)
  std::unique_ptr<QTemporaryFile> m_spoolFile;
  qint64 m_spooled = 0;            // bytes in the spool file
  qint64 m_lines = 0;              // lines spooled
  std::vector<Epoch> m_epochs;     // the widths the lines were laid out at, from the first
  std::vector<Special> m_special;  // the lines that are no records, in order
  std::size_t m_epochAt = 0, m_specialAt = 0;  // while laying out again
  qint64 m_lineAt = 0;
  QString m_line;       // the line being built
  QByteArray m_buffer;  // lines not yet written
};

}  // namespace

std::unique_ptr<ReportSink> MakeTxtSink(const QString& path) {
  return std::make_unique<TxtSink>(path);
}
