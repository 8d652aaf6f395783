#include "platform/reportpack/reportsink.h"

#include "platform/kit/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <xlsxwriter.h>

namespace {

// libxlsxwriter in constant-memory mode: each row goes to a temporary file as soon as the
// next row starts, so memory stays the same whatever the number of rows. Rows are therefore
// written strictly in order. The workbook is built under a temporary name and put in place
// of the file asked for only when it is complete.
class XlsxSink final : public ReportSink {
public:
  explicit XlsxSink(const QString& path) : m_path(path) {
    const QFileInfo fi(path);
    m_tmp = fi.absoluteDir().filePath(
        QStringLiteral(".%1.%2.tmp")
            .arg(fi.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray tmpName = QFile::encodeName(m_tmp);
    m_book = workbook_new_opt(tmpName.constData(), &options);
    if (!m_book)
      throw Exception(QStringLiteral("Não foi possível criar a planilha '%1'.").arg(path));
    m_fmtBold = workbook_add_format(m_book);
    format_set_bold(m_fmtBold);
    m_fmtTitle = workbook_add_format(m_book);
    format_set_bold(m_fmtTitle);
    format_set_font_size(m_fmtTitle, 13);
    m_fmtHead = workbook_add_format(m_book);
    format_set_bold(m_fmtHead);
    format_set_bottom(m_fmtHead, LXW_BORDER_THIN);
    format_set_bg_color(m_fmtHead, 0xDDE4EE);
    m_fmtDate = workbook_add_format(m_book);
    format_set_num_format(m_fmtDate, "dd/mm/yyyy");
    const char* numbers[] = {"#,##0.00", "0.0000", "#,##0.000", "0"};
    for (int i = 0; i < 4; ++i) {
      m_fmtNumber[i] = workbook_add_format(m_book);
      format_set_num_format(m_fmtNumber[i], numbers[i]);
      m_fmtTotal[i] = workbook_add_format(m_book);
      format_set_num_format(m_fmtTotal[i], numbers[i]);
      format_set_bold(m_fmtTotal[i]);
      format_set_top(m_fmtTotal[i], LXW_BORDER_THIN);
    }
  }

  ~XlsxSink() override { Abandon(); }

  void Begin(const ReportHeading& h) override { m_heading = h; }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    QString name = q.title.isEmpty() ? q.name : q.title;
    for (QChar c : {u'[', u']', u':', u'*', u'?', u'/', u'\\'}) name.replace(c, QLatin1Char('-'));
    name = name.left(28).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Relatório");
    QString unique = name;
    for (int n = 2; m_sheetNames.contains(unique, Qt::CaseInsensitive); ++n)
      unique = QStringLiteral("%1 %2").arg(name).arg(n);
    m_sheetNames << unique;
    m_sheet = workbook_add_worksheet(m_book, unique.toUtf8().constData());
    if (!m_sheet) throw Exception(QStringLiteral("Não foi possível criar a aba '%1'.").arg(unique));
    for (std::size_t i = 0; i < q.columns.size(); ++i)
      worksheet_set_column(m_sheet, lxw_col_t(i), lxw_col_t(i), q.columns[i].width + 2.0, nullptr);
    m_row = 0;
    text(m_row++, 0, m_heading.title, m_fmtTitle);
    text(m_row++, 0,
         m_heading.code + QStringLiteral(" - Emitido em ") +
             m_heading.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")),
         nullptr);
    if (!m_heading.params.isEmpty())
      text(m_row++, 0, m_heading.params.join(QStringLiteral("   ")), nullptr);
    ++m_row;
    for (std::size_t i = 0; i < q.columns.size(); ++i) {
      const ReportColumn& c = q.columns[i];
      text(m_row, lxw_col_t(i), c.title.isEmpty() ? c.field : c.title, m_fmtHead);
    }
    worksheet_freeze_panes(m_sheet, m_row + 1, 0);
    ++m_row;
  }

  void GroupHeader(int, const QString& t) override { text(m_row++, 0, t, m_fmtBold); }

  void Row(const std::vector<QVariant>& values) override {
    for (std::size_t i = 0; i < m_query->columns.size(); ++i)
      cell(lxw_col_t(i), values[i], m_query->columns[i].format, false);
    ++m_row;
  }

  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    text(m_row, 0, label, m_fmtBold);
    for (std::size_t i = std::size_t(TotalLabelSpan(values)); i < m_query->columns.size(); ++i)
      cell(lxw_col_t(i), values[i], m_query->columns[i].format, true);
    ++m_row;
  }

  void NoRows(const QString& t) override { text(m_row++, 0, t, nullptr); }
  void EndSection() override { m_query = nullptr; }

  void End() override {
    if (!m_sheet) {  // a workbook needs a sheet
      ReportQuery none;
      none.name = QStringLiteral("Relatório");
      BeginSection(none);
    }
    const lxw_error err = workbook_close(m_book);
    m_book = nullptr;
    if (err != LXW_NO_ERROR) {
      QFile::remove(m_tmp);
      throw Exception(QStringLiteral("Não foi possível gravar a planilha '%1': %2")
                          .arg(m_path, QString::fromUtf8(lxw_strerror(err))));
    }
    if (QFile::exists(m_path) && !QFile::remove(m_path)) {
      QFile::remove(m_tmp);
      throw Exception(QStringLiteral("Não foi possível substituir o arquivo '%1'.").arg(m_path));
    }
    if (!QFile::rename(m_tmp, m_path)) {
      QFile::remove(m_tmp);
      throw Exception(QStringLiteral("Não foi possível gravar a planilha '%1'.").arg(m_path));
    }
  }

  void Abandon() override {
    if (!m_book) return;
    // Closing is the library's only way to release a workbook; the file is dropped after.
    workbook_close(m_book);
    m_book = nullptr;
    QFile::remove(m_tmp);
  }

private:
  void text(lxw_row_t row, lxw_col_t col, const QString& t, lxw_format* fmt) {
    if (t.isEmpty()) return;
    // A cell holds at most 32767 characters.
    worksheet_write_string(m_sheet, row, col, t.left(32767).toUtf8().constData(), fmt);
  }

  void cell(lxw_col_t col, const QVariant& v, ReportFormat format, bool total) {
    if (v.isNull()) return;
    switch (format) {
      case ReportFormat::Text:
        text(m_row, col, v.toString(), total ? m_fmtBold : nullptr);
        return;
      case ReportFormat::Product:
        text(m_row, col, FormatCell(v, format), total ? m_fmtBold : nullptr);
        return;
      case ReportFormat::Date: {
        const QDate d = DateOf(v);
        if (!d.isValid()) break;
        lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
        worksheet_write_datetime(m_sheet, m_row, col, &dt, m_fmtDate);
        return;
      }
      case ReportFormat::Money:
      case ReportFormat::Rate:
      case ReportFormat::Quantity:
      case ReportFormat::Integer: {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok) break;
        const int k = format == ReportFormat::Money      ? 0
                      : format == ReportFormat::Rate     ? 1
                      : format == ReportFormat::Quantity ? 2
                                                         : 3;
        worksheet_write_number(m_sheet, m_row, col, d, total ? m_fmtTotal[k] : m_fmtNumber[k]);
        return;
      }
    }
    text(m_row, col, v.toString(), nullptr);
  }

  QString m_path, m_tmp;
  lxw_workbook* m_book = nullptr;
  lxw_worksheet* m_sheet = nullptr;
  lxw_format *m_fmtBold, *m_fmtTitle, *m_fmtHead, *m_fmtDate;
  lxw_format* m_fmtNumber[4];
  lxw_format* m_fmtTotal[4];
  ReportHeading m_heading;
  const ReportQuery* m_query = nullptr;
  QStringList m_sheetNames;
  lxw_row_t m_row = 0;
};

}  // namespace

std::unique_ptr<ReportSink> MakeXlsxSink(const QString& path) {
  return std::make_unique<XlsxSink>(path);
}
