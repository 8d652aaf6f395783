#include "platform/reportpack/reportsink.h"

#include "platform/base/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUuid>

#include <xlsxwriter.h>

#include <algorithm>

namespace {

// The cause of a failed workbook in Portuguese: the library's own texts are English.
QString XlsxFailure(lxw_error err, const QString& folder) {
  switch (err) {
    case LXW_ERROR_CREATING_XLSX_FILE:
      return QStringLiteral(
                 "o arquivo não pôde ser criado na pasta '%1' (verifique se a pasta existe e se "
                 "há permissão de gravação nela)")
          .arg(QDir::toNativeSeparators(folder));
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
      return QStringLiteral(
          "os arquivos temporários da planilha não puderam ser usados (verifique o espaço e a "
          "permissão da pasta temporária)");
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
      return QStringLiteral("faltou memória");
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      return QStringLiteral("a compactação do arquivo falhou (verifique o espaço em disco)");
    default:
      return QStringLiteral("erro %1 da biblioteca de planilhas").arg(int(err));
  }
}

// libxlsxwriter in constant-memory mode: each row goes to a temporary file as soon as the
// next row starts, so memory stays the same whatever the number of rows. Rows are therefore
// written strictly in order. The workbook is built under a temporary name and put in place
// of the file asked for only when it is complete.
//
// A section is a table an analyst can filter, sort and pivot at once: one heading row
// (frozen), one row per record with typed cells, an autofilter over exactly the records.
// Group headings are left out (the records carry their group's columns); the group totals
// and the grand total go to a sheet of their own after the data, so they never mix with
// the records. Records beyond a sheet's row limit continue on a new sheet with the heading
// repeated. A last sheet, "Parâmetros", holds the report's heading and says where a section
// was continued.
class XlsxSink final : public ReportSink {
public:
  XlsxSink(const QString& path, qint64 rowLimit)
      : m_path(path), m_rowLimit(lxw_row_t(std::clamp<qint64>(rowLimit, 3, LXW_ROW_MAX))) {
    const QFileInfo fi(path);
    // A folder that cannot take the file is told before the library tries (and prints its
    // own English lines).
    const QFileInfo folder(fi.absolutePath());
    if (!folder.isDir() || !folder.isWritable())
      throw Exception(QStringLiteral("Não foi possível gravar a planilha '%1': %2.")
                          .arg(QDir::toNativeSeparators(path),
                               XlsxFailure(LXW_ERROR_CREATING_XLSX_FILE, fi.absolutePath())));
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
    format_set_text_wrap(m_fmtHead);
    format_set_align(m_fmtHead, LXW_ALIGN_VERTICAL_TOP);
    m_fmtTotalLabel = workbook_add_format(m_book);
    format_set_bold(m_fmtTotalLabel);
    format_set_bg_color(m_fmtTotalLabel, 0xF2F2F2);
    m_fmtDate = workbook_add_format(m_book);
    format_set_num_format(m_fmtDate, "dd/mm/yyyy");
    // The column's decimals; Excel shows the separators of the user's locale (1.234,56).
    const char* numbers[] = {"#,##0.00", "#,##0.0000", "#,##0.000", "#,##0"};
    for (int i = 0; i < 4; ++i) {
      m_fmtNumber[i] = workbook_add_format(m_book);
      format_set_num_format(m_fmtNumber[i], numbers[i]);
      m_fmtTotal[i] = workbook_add_format(m_book);
      format_set_num_format(m_fmtTotal[i], numbers[i]);
      format_set_bold(m_fmtTotal[i]);
      format_set_bg_color(m_fmtTotal[i], 0xF2F2F2);
    }
  }

  ~XlsxSink() override { Abandon(); }

  void Begin(const ReportHeading& h) override { m_heading = h; }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    QString name = q.title.isEmpty() ? q.name : q.title;
    for (QChar c : {u'[', u']', u':', u'*', u'?', u'/', u'\\'}) name.replace(c, QLatin1Char('-'));
    m_sectionName = name.left(24).trimmed();
    if (m_sectionName.isEmpty()) m_sectionName = QStringLiteral("Relatório");
    m_part = 1;
    m_records = 0;
    m_totals.clear();
    m_noRows.clear();
    newDataSheet(m_sectionName);
  }

  void GroupHeader(int, const QString&) override {}

  void Row(const std::vector<QVariant>& values) override {
    if (m_row >= m_rowLimit) {
      finishDataSheet();
      ++m_part;
      newDataSheet(QStringLiteral("%1 (%2)").arg(m_sectionName).arg(m_part));
    }
    for (std::size_t i = 0; i < m_query->columns.size(); ++i)
      cell(m_sheet, m_row, lxw_col_t(i), values[i], m_query->columns[i].format, false);
    ++m_row;
    ++m_records;
  }

  // Kept until the section ends: one line per group, not per record.
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    m_totals.push_back({level, label, values});
  }

  void NoRows(const QString& t) override { m_noRows = t; }

  void EndSection() override {
    finishDataSheet();
    if (!m_noRows.isEmpty()) text(m_sheet, m_row + 1, 0, m_noRows, nullptr);
    if (!m_totals.empty()) writeTotals();
    if (m_part > 1)
      m_notes << QStringLiteral(
                     "Os %1 registros de \"%2\" passam do limite de %3 linhas por aba: "
                     "continuam nas abas \"%2 (2)\" a \"%2 (%4)\", com o cabeçalho repetido.")
                     .arg(brazil().toString(m_records), m_sectionName,
                          brazil().toString(qint64(m_rowLimit)))
                     .arg(m_part);
    m_query = nullptr;
  }

  void End() override {
    writeParameters();
    if (m_firstSheet) worksheet_activate(m_firstSheet);
    const lxw_error err = workbook_close(m_book);
    m_book = nullptr;
    if (err != LXW_NO_ERROR) {
      QFile::remove(m_tmp);
      throw Exception(QStringLiteral("Não foi possível gravar a planilha '%1': %2.")
                          .arg(QDir::toNativeSeparators(m_path),
                               XlsxFailure(err, QFileInfo(m_path).absolutePath())));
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
  struct Total {
    int level;
    QString label;
    std::vector<QVariant> values;
  };

  static const QLocale& brazil() {
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
  }

  lxw_worksheet* addSheet(const QString& wanted) {
    QString unique = wanted.left(31);
    for (int n = 2; m_sheetNames.contains(unique, Qt::CaseInsensitive); ++n)
      unique = QStringLiteral("%1 %2").arg(wanted.left(27)).arg(n);
    m_sheetNames << unique;
    lxw_worksheet* sheet = workbook_add_worksheet(m_book, unique.toUtf8().constData());
    if (!sheet) throw Exception(QStringLiteral("Não foi possível criar a aba '%1'.").arg(unique));
    if (!m_firstSheet) m_firstSheet = sheet;
    return sheet;
  }

  // The heading row of a sheet of the section's columns, frozen.
  void heads(lxw_worksheet* sheet) {
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      const lxw_col_t col = lxw_col_t(i);
      worksheet_set_column(sheet, col, col, std::max(c.width, 8) + 2.0, nullptr);
      text(sheet, 0, col, c.title.isEmpty() ? c.field : c.title, m_fmtHead);
    }
    worksheet_freeze_panes(sheet, 1, 0);
  }

  void newDataSheet(const QString& name) {
    m_sheet = addSheet(name);
    heads(m_sheet);
    m_row = 1;
  }

  void finishDataSheet() {
    const lxw_col_t last = lxw_col_t(std::max<std::size_t>(m_query->columns.size(), 1) - 1);
    worksheet_autofilter(m_sheet, 0, 0, std::max<lxw_row_t>(m_row, 1) - 1, last);
  }

  // The total lines of a section under the section's own heading row, each value in its
  // column; the label takes the leading columns that hold no total.
  void writeTotals() {
    lxw_worksheet* sheet = addSheet(m_sectionName.left(22) + QStringLiteral(" - Totais"));
    heads(sheet);
    lxw_row_t row = 1;
    for (const Total& t : m_totals) {
      const std::size_t span = std::size_t(TotalLabelSpan(t.values));
      text(sheet, row, 0, t.label, m_fmtTotalLabel);
      for (std::size_t i = 1; i < span; ++i)
        worksheet_write_blank(sheet, row, lxw_col_t(i), m_fmtTotalLabel);
      for (std::size_t i = span; i < m_query->columns.size(); ++i)
        cell(sheet, row, lxw_col_t(i), t.values[i], m_query->columns[i].format, true);
      ++row;
    }
    m_totals.clear();
  }

  // The heading of the report as label and value ("Empresa" | "01 - ..."), the issue, and
  // where a section continues on further sheets.
  void writeParameters() {
    lxw_worksheet* sheet = addSheet(QStringLiteral("Parâmetros"));
    worksheet_set_column(sheet, 0, 0, 24, nullptr);
    worksheet_set_column(sheet, 1, 1, 90, nullptr);
    lxw_row_t row = 0;
    text(sheet, row++, 0, m_heading.title, m_fmtTitle);
    text(sheet, row, 0, QStringLiteral("Relatório"), m_fmtBold);
    text(sheet, row++, 1, m_heading.code, nullptr);
    for (const auto& [label, value] : m_heading.Lines()) {
      text(sheet, row, 0, label, m_fmtBold);
      text(sheet, row++, 1, value, nullptr);
    }
    text(sheet, row, 0, QStringLiteral("Emitido em"), m_fmtBold);
    text(sheet, row++, 1, m_heading.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")), nullptr);
    if (!m_heading.issuedBy.isEmpty()) {
      text(sheet, row, 0, QStringLiteral("Emitido por"), m_fmtBold);
      text(sheet, row++, 1, m_heading.issuedBy, nullptr);
    }
    for (const QString& n : m_notes) {
      text(sheet, ++row, 0, QStringLiteral("Observação"), m_fmtBold);
      text(sheet, row, 1, n, nullptr);
    }
  }

  void text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const QString& t, lxw_format* fmt) {
    if (t.isEmpty()) return;
    // A cell holds at most 32767 characters.
    m_utf8 = (t.size() > 32767 ? t.left(32767) : t).toUtf8();
    worksheet_write_string(sheet, row, col, m_utf8.constData(), fmt);
  }

  void cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const QVariant& v,
            ReportFormat format, bool total) {
    if (v.isNull()) return;
    switch (format) {
      case ReportFormat::Text:
        text(sheet, row, col, v.toString(), total ? m_fmtBold : nullptr);
        return;
      case ReportFormat::Product:
      case ReportFormat::Document:
        text(sheet, row, col, FormatCell(v, format), total ? m_fmtBold : nullptr);
        return;
      case ReportFormat::Date: {
        const QDate d = DateOf(v);
        if (!d.isValid()) break;
        lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
        worksheet_write_datetime(sheet, row, col, &dt, m_fmtDate);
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
        worksheet_write_number(sheet, row, col, d, total ? m_fmtTotal[k] : m_fmtNumber[k]);
        return;
      }
    }
    text(sheet, row, col, v.toString(), nullptr);
  }

  QString m_path, m_tmp;
  lxw_row_t m_rowLimit;
  lxw_workbook* m_book = nullptr;
  lxw_worksheet* m_sheet = nullptr;
  lxw_worksheet* m_firstSheet = nullptr;
  lxw_format *m_fmtBold, *m_fmtTitle, *m_fmtHead, *m_fmtTotalLabel, *m_fmtDate;
  lxw_format* m_fmtNumber[4];
  lxw_format* m_fmtTotal[4];
  ReportHeading m_heading;
  const ReportQuery* m_query = nullptr;
  QString m_sectionName;
  int m_part = 1;        // sheets the section's records take
  qint64 m_records = 0;  // records of the section
  std::vector<Total> m_totals;
  QString m_noRows;
  QStringList m_sheetNames, m_notes;
  QByteArray m_utf8;
  lxw_row_t m_row = 0;
};

}  // namespace

std::unique_ptr<ReportSink> MakeXlsxSink(const QString& path, qint64 sheetRowLimit) {
  return std::make_unique<XlsxSink>(path, sheetRowLimit);
}
