// SQLite's own texts of the lookup queries against the stored Oracle texts they replace on
// SQLite: the same rows in the same order for every combination of parameter values, on the
// demo data, a generated tree, an empty product table and a product table the host did not
// create (no keys, no indexes, NULL codes and levels).
#include "engines.h"
#include "modules/lrc47300/datasources/lookup_queries.h"
#include "query_values.h"

#include <QSqlDriver>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

const std::vector<std::pair<const char*, Define>> kQueries{
    {"qryEmpresa", [](TADOIBQuery& q) { DefineQryEmpresa(q); }},
    {"qryProduto", [](TADOIBQuery& q) { DefineQryProduto(q); }},
    {"qryFilial", [](TADOIBQuery& q) { DefineQryFilial(q); }},
    {"qryTpOper", [](TADOIBQuery& q) { DefineQryTpOper(q); }},
    {"qryImposto", [](TADOIBQuery& q) { DefineQryImposto(q); }},
};

// Values every parameter takes: NULL, empty, the company "T" and its lower case, existing
// codes (a family, a group, the first and last product, a company, a tax), absent codes, a
// prefix of codes that is no code, a code with the picture's literals, levels, an injection.
const std::vector<Value> kValues{std::nullopt,
                                 QStringLiteral(""),
                                 QStringLiteral("T"),
                                 QStringLiteral("t"),
                                 QStringLiteral("1"),
                                 QStringLiteral("101"),
                                 QStringLiteral("101001"),
                                 QStringLiteral("402002"),
                                 QStringLiteral("310050"),
                                 QStringLiteral("1010"),
                                 QStringLiteral("1.01.001"),
                                 QStringLiteral("99999999"),
                                 QStringLiteral("01"),
                                 QStringLiteral("50"),
                                 QStringLiteral("9"),
                                 QStringLiteral("' OR '1'='1")};

// Every query with a text of SQLite's own, with every combination of the values for its
// parameters, against its Oracle text on the same connection.
void compareTexts(const char* database) {
  ASSERT_EQ(dtmDBGeral().DbmsType(), QSqlDriver::SQLite);
  int compared = 0;
  for (const auto& [name, define] : kQueries) {
    TADOIBQuery own, stored;
    define(own);
    define(stored);
    if (own.SQL_SQLITE.isEmpty()) continue;
    stored.SQL_SQLITE.clear();
    ASSERT_EQ(own.ActiveText(), own.SQL_SQLITE.join('\n')) << name;
    ASSERT_EQ(stored.ActiveText(), stored.SQL_ORACLE.join('\n')) << name;
    QStringList names;
    for (int i = 0; i < own.Params().Count(); ++i) names << own.Params()[i].Name;
    std::vector<std::size_t> at(static_cast<std::size_t>(names.size()), 0);
    for (;;) {
      std::vector<Value> values;
      QString shown;
      for (std::size_t k = 0; k < at.size(); ++k) {
        values.push_back(kValues[at[k]]);
        shown += names[static_cast<qsizetype>(k)] + QLatin1Char('=') +
                 (values.back() ? QLatin1Char('\'') + *values.back() + QLatin1Char('\'')
                                : QStringLiteral("NULL")) +
                 QLatin1Char(' ');
      }
      openWith(own, names, values);
      openWith(stored, names, values);
      EXPECT_EQ(rowsOf(own), rowsOf(stored))
          << database << ", " << name << ", " << shown.toStdString();
      ++compared;
      std::size_t k = 0;
      while (k < at.size() && ++at[k] == kValues.size()) at[k++] = 0;
      if (k == at.size()) break;
    }
  }
  EXPECT_GT(compared, 0) << "no query has a text of SQLite's own";
}

TEST(SqliteTexts, SameRowsAsTheStoredTextsOnTheDemoData) {
  QString why;
  const auto db = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(db) << why.toStdString();
  UseDatabase(*db);
  compareTexts("demo");
}

TEST(SqliteTexts, SameRowsAsTheStoredTextsOnAGeneratedTree) {
  QString why;
  const auto db = TreeDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(db) << why.toStdString();
  UseDatabase(*db);
  compareTexts("tree");
}

TEST(SqliteTexts, SameRowsAsTheStoredTextsOnAnEmptyProductTable) {
  QString why;
  const auto db = SparseDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(db) << why.toStdString();
  UseDatabase(*db);
  compareTexts("sparse");
}

TEST(SqliteTexts, SameRowsAsTheStoredTextsOnATableWithoutKeys) {
  QString why;
  const auto db = ForeignProductTable(&why);
  ASSERT_TRUE(db) << why.toStdString();
  UseDatabase(*db);
  compareTexts("without keys");
}

}  // namespace
