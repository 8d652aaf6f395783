#pragma once

#include "platform/base/export.h"
#include "platform/kit/adoibquery.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class TParams;

// How a report is saved by the save-as command: the "(Excel)" titles as a workbook, the
// "(txt)" titles as fixed-width text, every other title as PDF. Print and preview always use
// the paginated layout.
enum class ReportOutputKind { Paginated, Xlsx, Txt };

enum class ReportAlign { Left, Right, Center };

// How a cell is written: text as it comes; dates dd/MM/yyyy; money with two decimals; rates
// with four; quantities with three; integers without decimals (pt-BR separators); product
// codes (stored without literals) with the product picture, "101001" as "1.01.001";
// documents (stored as digits) as CNPJ "12.345.678/0001-90" or CPF "123.456.789-09".
enum class ReportFormat { Text, Date, Money, Rate, Quantity, Integer, Product, Document };

struct HOSTKIT_EXPORT ReportColumn {
  QString field;  // result column of the query (case-insensitive)
  QString title;
  int width = 10;  // characters
  ReportAlign align = ReportAlign::Left;
  ReportFormat format = ReportFormat::Text;
};

// A test on a bound parameter value: "P_LISTAPROD=S", "P_NVTOT<>" (not empty). An empty
// condition always holds.
struct HOSTKIT_EXPORT ReportCondition {
  QString param;
  QString value;
  bool negate = false;

  bool IsAlways() const { return param.isEmpty(); }
  bool Holds(const TParams& params) const;
  QString ToString() const;
  // Throws Exception when the text is neither empty nor NAME=VALUE / NAME<>VALUE.
  static ReportCondition Parse(const QString& text);
};

// A break on a result column. Header and footer are templates in which {FIELD} stands for
// the formatted value of that column in the group's rows. A group whose condition does not
// hold for the bound parameters is left out of the run.
struct HOSTKIT_EXPORT ReportGroup {
  QString field;
  QString header;
  QString footer;
  ReportCondition when;
};

// One query of a report and the section it fills: its text in each dialect (kept line by
// line, exactly as stored), the columns shown, the columns totalled and the breaks.
struct HOSTKIT_EXPORT ReportQuery {
  QString name;
  QString title;
  QStringList oracle;
  QStringList mssql;
  QStringList ib;
  std::vector<ReportColumn> columns;
  QStringList totals;               // fields summed in group footers and at the end
  QString totalLabel;               // label of the final total line; empty: "Total geral"
  std::vector<ReportGroup> groups;  // outermost first
  ReportCondition detailsWhen;      // detail rows shown only when this holds
  // Parameters the report is run with that no text of the query reads (the book whose maps
  // the period was chosen from): asked for with the query's own and shown in the heading.
  QStringList headingParams;

  // The text that runs on a dialect (SQLite runs the Oracle text), lines joined by '\n'.
  QString Text(TSqlDialect dialect) const;
  QStringList& Lines(TSqlDialect dialect);
  int ColumnIndex(const QString& field) const;  // -1 when the field is not a column
};

struct HOSTKIT_EXPORT ReportDefinition {
  QString code;   // report code, "LRC473"
  int order = 0;  // place in the report list
  QString title;  // exact title as the report list shows it
  bool landscape = false;
  std::vector<ReportQuery> queries;

  // Where it was read from (not stored in the file).
  QString sourcePath;
  bool userCopy = false;

  ReportOutputKind OutputKind() const;

  // Throws Exception with a sentence naming the file and what is wrong: unreadable JSON, a
  // missing title, a query without text or columns, a parameter that the screen of the
  // report code did not register (reportparams.h), a bad condition.
  static ReportDefinition FromJson(const QByteArray& json, const QString& origin);
  QByteArray ToJson() const;
  // The checks of FromJson on a definition in memory (after the designer changed it).
  void Validate(const QString& origin) const;
};

// Every parameter name the screens registered for their report codes (reportparams.h), in
// registration order.
HOSTKIT_EXPORT QStringList ReportParamNames();
