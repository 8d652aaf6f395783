// A report only reads, whoever wrote its SQL: the shipped definitions, a user's copy (what
// "Editar relatório" saves), the designer's test and the batch all run a report's text through
// the same cursor, and on every engine a text that would write, lock or change the schema is
// refused with one sentence, at once, with the database left as it was.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/firebirdread.h"
#include "platform/db/readonlysql.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsql.h"

#include <QDate>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace {

// Every shipped query on Firebird: the cursor of its own (read-only transaction) gives the
// rows and values Qt's InterBase driver gives.
TEST(FirebirdReadOnly, TheReadOnlyCursorReadsWhatQtsDriverReads) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(TestEngine::Firebird, &why);
  LRC_REQUIRE_ENGINE(db, TestEngine::Firebird, why);
  UseDatabase(*db);
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const QSqlDatabase shared = dtmDBGeral().Database();
  for (const ReportDefinition& d : lib.Load(QStringLiteral("LRC473"))) {
    for (const ReportQuery& q : d.queries) {
      SCOPED_TRACE((d.title + QLatin1Char('/') + q.name).toStdString());
      const PositionalSql sql = ToPositionalSql(q.Text(TSqlDialect::InterBase));
      std::vector<QVariant> values;
      for (const QString& name : sql.placeholders) {
        if (name.startsWith(QLatin1String("P_DT")))
          values.emplace_back(name == QLatin1String("P_DTINICIO") ? QDate(2025, 1, 1)
                                                                  : QDate(2025, 6, 30));
        else if (name == QLatin1String("P_CDEMPRESA"))
          values.emplace_back(QStringLiteral("01"));
        else if (name == QLatin1String("P_CDIMPOSTO"))
          values.emplace_back(QStringLiteral("50"));
        else if (name == QLatin1String("P_CDLIVROMAG"))
          values.emplace_back(QStringLiteral("0000000001"));
        else if (name == QLatin1String("P_CDFILIAL"))
          values.emplace_back(QStringLiteral("0001,0003"));
        else if (name == QLatin1String("P_PRODUTOINI"))
          values.emplace_back(QStringLiteral("101"));
        else if (name == QLatin1String("P_PRODUTOFIN"))
          values.emplace_back(QStringLiteral("299999"));
        else
          values.emplace_back(QString(""));
      }
      QSqlQuery qt(shared);
      qt.setForwardOnly(true);
      ASSERT_TRUE(qt.prepare(sql.text));
      for (const QVariant& v : values) qt.addBindValue(v);
      ASSERT_TRUE(qt.exec());
      FirebirdReadCursor native(shared, sql.text, values);
      ASSERT_EQ(native.ColumnNames().size(), qt.record().count());
      int rows = 0;
      while (qt.next()) {
        ASSERT_TRUE(native.Next()) << "row " << rows;
        for (int c = 0; c < qt.record().count(); ++c) {
          EXPECT_EQ(native.Value(c), qt.value(c))
              << native.ColumnNames()[c].toStdString() << " row " << rows << ": "
              << native.Value(c).toString().toStdString() << " / "
              << qt.value(c).toString().toStdString() << " "
              << native.Value(c).typeName() << " / " << qt.value(c).typeName();
        }
        ++rows;
      }
      EXPECT_FALSE(native.Next());
    }
  }
}

}  // namespace
