#pragma once

#include "platform/base/export.h"
#include "platform/reportpack/reportblock.h"
#include "platform/reportpack/reportdefinition.h"
#include "platform/reportpack/reportvalue.h"

#include <QDate>
#include <QDateTime>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QImage;
class QIODevice;
class QPagedPaintDevice;

// Cell values as the writers show them (pt-BR: "1.234,56"; dates dd/MM/yyyy). A value that
// does not convert (a text in a money column) is shown as it comes.
HOSTKIT_EXPORT QString FormatCell(const QVariant& value, ReportFormat format);
// A product code stored without literals as the product picture shows it ("101" as "1.01"
// under "9.99.999"), the unfilled levels left out; a code the picture cannot hold is shown
// as it comes. Throws EDatabaseError when the open database has no product picture.
HOSTKIT_EXPORT QString FormatProductCode(const QString& code);
// A CNPJ (14 digits) or CPF (11 digits) with its punctuation; any other text as it comes.
HOSTKIT_EXPORT QString FormatDocument(const QString& digits);
// The number a value holds (0 for NULL); the date a value holds (ISO text or a date).
HOSTKIT_EXPORT double NumberOf(const QVariant& value);
HOSTKIT_EXPORT QDate DateOf(const QVariant& value);

// The leading columns a total line's label takes: those before the first column that holds
// a value, at least one.
HOSTKIT_EXPORT int TotalLabelSpan(const std::vector<QVariant>& values);

// What heads every page or sheet.
struct HOSTKIT_EXPORT ReportHeading {
  QString code;  // "LRC473"
  QString title;
  QStringList params;  // "Empresa: 01", "Período: 01/01/2025 a 31/01/2025", ...
  QDateTime issued;
  QString issuedBy;  // who ran it
  // The first page's parameter block; empty: the params above.
  std::vector<ReportBlockLine> block;
  QString company, period;  // on every page; empty: left out
  int pages = 0;            // the pages of the paginated layout; 0: not known

  // The block as label and value, from params ("Empresa: 01") when no block was given.
  std::vector<ReportBlockLine> Lines() const;

  // The block on one line ("Empresa: 01; Período: ...") in at most limit UTF-16 units, for
  // the document properties, which readers keep short (Office: 255 characters a custom text
  // property). The whole line when it fits; else each list gives as many of its first items as
  // fit, round by round, and the count of the rest ("F0001, F0002 … e mais 4.998"), followed
  // by "; " and wholeAt (where the lists stand whole); what still does not fit is cut with "…".
  QString ParametersWithin(int limit, const QString& wholeAt) const;
};

// The text in at most limit UTF-16 units: cut with "…" (never inside a surrogate pair) when
// longer.
HOSTKIT_EXPORT QString TextWithin(const QString& text, int limit);

// A writer of one report: it is handed the report as a stream of events and keeps no more
// than it needs to lay out the current page (or row). End finishes the output and throws
// Exception when it cannot be written; Abandon drops what was written (cancelled or failed).
class HOSTKIT_EXPORT ReportSink {
public:
  virtual ~ReportSink();
  virtual void Begin(const ReportHeading& heading) = 0;
  virtual void BeginSection(const ReportQuery& query) = 0;
  virtual void GroupHeader(int level, const QString& text) = 0;
  // Values in the order of the section's columns. The writer may take them: it may leave
  // in their place any other row (the caller fills it again for the next record), so that a
  // row is handed on without copying its texts.
  virtual void Row(ReportRow& values) = 0;
  // A total line: level of the group closed, or -1 for the final total of the section.
  virtual void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) = 0;
  virtual void NoRows(const QString& text) = 0;
  virtual void EndSection() = 0;
  virtual void End() = 0;
  virtual void Abandon() {}
};

// The page of the paginated layout: A4 in the report's orientation, 28-pt margins. Print,
// preview and PDF all use it, so the three break pages alike.
HOSTKIT_EXPORT QPageLayout ReportPageLayout(bool landscape);

// The paginated layout, drawn with QPainter on a printer, a PDF writer or a preview page,
// in the device's page size and orientation. Each page is finished before the next begins,
// so a PDF grows page by page. The device must outlive the sink. "Página x de y" needs the
// pages of the run in the heading (PageCountSink lays the same run out without drawing).
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakePaintedSink(QPagedPaintDevice& device);
// The paginated layout drawn with QPainter as the preview draws it, on a picture of each
// whole page (white, dpi dots per inch), handed to `page` as each page is finished.
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakePageImageSink(
    const QPageLayout& layout, int dpi, std::function<void(const QImage&)> page);
// The layout of the given page alone, drawn nowhere: *pages holds the pages after End.
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakePageCountSink(const QPageLayout& layout, int* pages);

// A PDF file (A4) of the paginated layout, written directly page by page (the fonts embedded
// as subsets): to a temporary file beside path, put in its place by End. A device given in
// place of a path takes the PDF as it is written. With totalAtEnd every page says "Página x
// de y" with the pages of this run, whatever the heading says (the total is written after
// the last page), so the report runs once. Its document information and XMP metadata name
// who ran the report, when, its parameters and the program's version.
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakePdfSink(const QString& path, bool landscape,
                                                       bool totalAtEnd = false);
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakePdfSink(QIODevice& device, bool landscape,
                                                       bool totalAtEnd = false);

// An XLSX workbook written row by row, each sheet compressed into the zip as its rows come
// (memory the same whatever the rows): per query a sheet of one heading row and one row per
// record (a number is a number cell, a date a date cell), frozen heading and autofilter over
// the records; its totals on a sheet of their own; a last sheet "Parâmetros" with the
// heading. Records past sheetRowLimit rows (heading included) go on to a new sheet with the
// heading repeated. Its custom document properties name what was run and carry the digest of
// its worksheets (reportproof.h). Written to a temporary file put in place by End.
constexpr qint64 kSheetRowLimit = 1048576;  // rows of a sheet in Excel
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakeXlsxSink(const QString& path,
                                                        qint64 sheetRowLimit = kSheetRowLimit);

// A fixed-width text file (UTF-8): each column padded or cut to its width in characters; its
// last line gives the SHA-256 of every line before it (reportproof.h).
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakeTxtSink(const QString& path);

// The writer on a thread of its own, so that the query and the writing overlap: the events
// reach it in order through a small bounded queue (memory stays flat). The writer is used by
// that thread alone from Begin to End; its failure ends the run at the caller's next event,
// or at End, with the writer's exception, and Abandon stops the thread before abandoning the
// writer. For writers that draw on no device of the GUI thread (files, not the printer).
HOSTKIT_EXPORT std::unique_ptr<ReportSink> MakeThreadedSink(std::unique_ptr<ReportSink> sink);
