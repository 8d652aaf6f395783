#include "platform/reportpack/reportsink.h"

#include "platform/kit/environment.h"
#include "platform/kit/exceptions.h"
#include "platform/ui/editmask.h"

#include <QLocale>
#include <QSaveFile>

ReportSink::~ReportSink() = default;

namespace {

const QLocale& brazil() {
  static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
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
    mask = EditMask::parse(current);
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

QString FormatCell(const QVariant& value, ReportFormat format) {
  if (value.isNull()) return {};
  auto number = [&](int decimals) {
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok) return value.toString();
    return brazil().toString(d, 'f', decimals);
  };
  switch (format) {
    case ReportFormat::Text:
      return value.toString();
    case ReportFormat::Date: {
      const QDate d = DateOf(value);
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
  }
  return value.toString();
}

int TotalLabelSpan(const std::vector<QVariant>& values) {
  int span = 0;
  while (span < int(values.size()) && values[std::size_t(span)].isNull()) ++span;
  return std::max(1, span);
}

namespace {

// Fixed-width text: one space between columns, texts cut to their width; numbers and codes
// are never cut (a figure wider than its column pushes the line rather than lose digits).
// A column is at least as wide as its head, so no head loses letters.
class TxtSink final : public ReportSink {
public:
  explicit TxtSink(const QString& path) : m_file(path) {
    if (!m_file.open(QIODevice::WriteOnly))
      throw Exception(QStringLiteral("Não foi possível criar o arquivo '%1': %2")
                          .arg(path, m_file.errorString()));
  }
  ~TxtSink() override {
    if (m_file.isOpen()) m_file.cancelWriting();
  }

  void Begin(const ReportHeading& h) override {
    line(h.code + QStringLiteral("  ") + h.title);
    if (!h.params.isEmpty()) line(h.params.join(QStringLiteral("  ")));
    line(QStringLiteral("Emitido em ") + h.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
  }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    line(QString());
    if (!q.title.isEmpty()) line(q.title);
    QStringList titles, rules;
    m_widths.clear();
    for (const ReportColumn& c : q.columns) {
      const QString head = c.title.isEmpty() ? c.field : c.title;
      m_widths.push_back(std::max(c.width, int(head.size())));
      titles << fit(head, m_widths.back(), c.align, false);
      rules << QString(m_widths.back(), QLatin1Char('-'));
    }
    line(titles.join(QLatin1Char(' ')));
    line(rules.join(QLatin1Char(' ')));
  }

  void GroupHeader(int, const QString& text) override { line(text); }

  void Row(const std::vector<QVariant>& values) override {
    QStringList cells;
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      cells << fit(FormatCell(values[i], c.format), m_widths[i], c.align,
                   c.format == ReportFormat::Text);
    }
    line(cells.join(QLatin1Char(' ')));
  }

  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    const int span = TotalLabelSpan(values);
    int labelWidth = span - 1;
    for (int i = 0; i < span; ++i) labelWidth += m_widths[std::size_t(i)];
    QStringList cells{fit(label, labelWidth, ReportAlign::Left, true)};
    for (std::size_t i = std::size_t(span); i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      cells << fit(FormatCell(values[i], c.format), m_widths[i], c.align, false);
    }
    line(cells.join(QLatin1Char(' ')));
  }

  void NoRows(const QString& text) override { line(text); }
  void EndSection() override {}

  void End() override {
    if (!m_file.commit())
      throw Exception(QStringLiteral("Não foi possível gravar o arquivo '%1': %2")
                          .arg(m_file.fileName(), m_file.errorString()));
  }
  void Abandon() override {
    if (m_file.isOpen()) m_file.cancelWriting();
  }

private:
  static QString fit(const QString& text, int width, ReportAlign align, bool cut) {
    QString t = text;
    if (t.size() > width) return cut ? t.left(width) : t;
    const int pad = width - int(t.size());
    switch (align) {
      case ReportAlign::Right:
        return QString(pad, QLatin1Char(' ')) + t;
      case ReportAlign::Center:
        return QString(pad / 2, QLatin1Char(' ')) + t + QString(pad - pad / 2, QLatin1Char(' '));
      case ReportAlign::Left:
        break;
    }
    return t + QString(pad, QLatin1Char(' '));
  }

  void line(const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    if (m_file.write(bytes) != bytes.size())
      throw Exception(QStringLiteral("Não foi possível gravar o arquivo '%1': %2")
                          .arg(m_file.fileName(), m_file.errorString()));
  }

  QSaveFile m_file;
  const ReportQuery* m_query = nullptr;
  std::vector<int> m_widths;  // of the section's columns, in characters
};

}  // namespace

std::unique_ptr<ReportSink> MakeTxtSink(const QString& path) {
  return std::make_unique<TxtSink>(path);
}
