// Firebird's own texts of the lookup queries against the stored InterBase texts they replace
// on Firebird: the same rows in the same order for every combination of parameter values, on
// the demo data, a generated tree and an empty product table, embedded and on a server; and
// the plan of each own text, which reads its indexes and never a whole table. And how a
// lookup runs there: prepared once, the runs in one read-committed transaction that holds
// nothing back.
#include "engines.h"
#include "modules/lrc47300/datasources/lookup_queries.h"
#include "query_values.h"

#include "platform/db/firebirdread.h"
#include "platform/db/sqlengine.h"
#include "platform/db/sqlparams.h"
#include "platform/kit/searchsql.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace {

const std::vector<std::pair<const char*, Define>> kQueries{
    {"qryEmpresa", [](TADOIBQuery& q) { DefineQryEmpresa(q); }},
    {"qryProduto", [](TADOIBQuery& q) { DefineQryProduto(q); }},
    {"qryFilial", [](TADOIBQuery& q) { DefineQryFilial(q); }},
    {"qryTpOper", [](TADOIBQuery& q) { DefineQryTpOper(q); }},
    {"qryImposto", [](TADOIBQuery& q) { DefineQryImposto(q); }},
};

// NULL, empty, levels, existing codes (a family and a group of the demo and of the tree, the
// first and last products, a code with a letter), absent codes, a prefix that is no code, a
// code followed by more digits (longer than the column), the picture's literals, an injection.
const std::vector<Value> kValues{std::nullopt,
                                 QStringLiteral(""),
                                 QStringLiteral("1"),
                                 QStringLiteral("3"),
                                 QStringLiteral("9"),
                                 QStringLiteral("101"),
                                 QStringLiteral("101001"),
                                 QStringLiteral("402002"),
                                 QStringLiteral("310050"),
                                 QStringLiteral("102A01"),
                                 QStringLiteral("1010"),
                                 QStringLiteral("10100100000"),
                                 QStringLiteral("99999999"),
                                 QStringLiteral("1.01.001"),
                                 QStringLiteral("' OR '1'='1")};

// Every query with a text of Firebird's own, with every combination of the values for its
// parameters, against its InterBase text on the same connection.
void compareTexts(const char* database) {
  ASSERT_EQ(dtmDBGeral().DbmsType(), QSqlDriver::Interbase);
  int compared = 0, rows = 0;
  for (const auto& [name, define] : kQueries) {
    TADOIBQuery own, stored, search;
    define(own);
    define(stored);
    define(search);
    if (own.SQL_FIREBIRD.isEmpty()) continue;
    stored.SQL_FIREBIRD.clear();
    // The search dialog's text of one select, run as the query's own text.
    if (!search.SQL_FIREBIRD_SEARCH.isEmpty()) search.SQL_FIREBIRD = search.SQL_FIREBIRD_SEARCH;
    ASSERT_EQ(own.ActiveText(), own.SQL_FIREBIRD.join('\n')) << name;
    ASSERT_EQ(stored.ActiveText(), stored.SQL_IB.join('\n')) << name;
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
      const auto expected = rowsOf(stored);
      EXPECT_EQ(rowsOf(own), expected) << database << ", " << name << ", " << shown.toStdString();
      if (!search.SQL_FIREBIRD_SEARCH.isEmpty()) {
        openWith(search, names, values);
        EXPECT_EQ(rowsOf(search), expected)
            << database << ", " << name << " (search text), " << shown.toStdString();
      }
      rows += static_cast<int>(expected.size());
      ++compared;
      std::size_t k = 0;
      while (k < at.size() && ++at[k] == kValues.size()) at[k++] = 0;
      if (k == at.size()) break;
    }
  }
  EXPECT_GT(compared, 0) << "no query has a text of Firebird's own";
  if (std::string(database) != "empty") {
    EXPECT_GT(rows, 0) << database;
  }
}

class FirebirdTexts : public ::testing::TestWithParam<TestEngine> {};

TEST_P(FirebirdTexts, SameRowsAsTheStoredTexts) {
  using Fixture = std::optional<DatabaseSettings> (*)(TestEngine, QString*);
  const std::vector<std::pair<const char*, Fixture>> fixtures{
      {"demo", &DemoDatabase}, {"tree", &TreeDatabase}, {"empty", &SparseDatabase}};
  for (const auto& [what, make] : fixtures) {
    QString why;
    const auto db = make(GetParam(), &why);
    LRC_REQUIRE_ENGINE(db, GetParam(), why);
    UseDatabase(*db);
    compareTexts(what);
  }
}

// The plan of qryProduto's own text on the generated tree with its index statistics taken:
// the code is searched on the tree code's unique index, the families read from the level's
// index, the products walked in the tree code's index order; no table is read whole.
TEST_P(FirebirdTexts, OwnTextReadsItsIndexes) {
  QString why;
  const auto db = TreeDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  {
    QSqlQuery q(dtmDBGeral().Database());
    for (const char* ix : {"UX_PRODUTO_CDARVPROD", "IX_PRODUTO_CDNVPRODUTO"})
      ASSERT_TRUE(q.exec(QStringLiteral("SET STATISTICS INDEX %1").arg(QLatin1String(ix))))
          << q.lastError().text().toStdString();
  }
  TADOIBQuery own;
  DefineQryProduto(own);
  auto planOf = [](const QStringList& text) {
    return FirebirdReadCursor::Plan(dtmDBGeral().Database(),
                                    ToPositionalSql(text.join(QLatin1Char('\n'))).text);
  };
  const QString plan = planOf(own.SQL_FIREBIRD);
  EXPECT_TRUE(plan.contains(QStringLiteral("PRODUTO INDEX (UX_PRODUTO_CDARVPROD)")))
      << plan.toStdString();
  EXPECT_TRUE(plan.contains(QStringLiteral("SORT (PRODUTO INDEX (IX_PRODUTO_CDNVPRODUTO))")))
      << plan.toStdString();
  EXPECT_TRUE(plan.contains(QStringLiteral("PRODUTO ORDER UX_PRODUTO_CDARVPROD")))
      << plan.toStdString();
  EXPECT_FALSE(plan.contains(QStringLiteral("NATURAL"))) << plan.toStdString();
}

// The search dialog's text of qryProduto on the tree, filtered by a code prefix and by a name
// part as the dialog filters it: the tree code's index walked in order, no sort, no table
// read whole.
TEST_P(FirebirdTexts, SearchTextWalksTheCodeIndexInOrder) {
  QString why;
  const auto db = TreeDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  TADOIBQuery q;
  DefineQryProduto(q);
  const std::optional<SearchBase> base =
      SearchBase::Of(q.SQL_FIREBIRD_SEARCH.join(QLatin1Char('\n')), QStringLiteral("CDARVPROD"));
  ASSERT_TRUE(base);
  for (const char* typed : {"101", "uto 9", "1"}) {
    SearchQuery page;
    page.dialect = EngineOf(DatabaseSettings::Engine::Firebird).search;
    page.base = *base;
    page.nameColumn = QStringLiteral("NMPRODUTO");
    page.filter = SearchFilter(QString::fromLatin1(typed));
    const QString plan =
        FirebirdReadCursor::Plan(dtmDBGeral().Database(), PageStatement(page).text);
    EXPECT_TRUE(plan.contains(QStringLiteral("PRODUTO ORDER UX_PRODUTO_CDARVPROD")))
        << typed << ": " << plan.toStdString();
    EXPECT_FALSE(plan.contains(QStringLiteral("SORT (Q PRODUTO")))
        << typed << ": " << plan.toStdString();
    EXPECT_FALSE(plan.contains(QStringLiteral("NATURAL"))) << typed << ": " << plan.toStdString();
  }
  // A part no name of the vocabulary holds: the products listed apart read first, each
  // joined to its row by the product code; the tree is not walked.
  SearchQuery apart;
  apart.dialect = EngineOf(DatabaseSettings::Engine::Firebird).search;
  apart.base = *base;
  apart.nameColumn = QStringLiteral("NMPRODUTO");
  apart.productKeyColumn = QStringLiteral("CDPRODUTO");
  apart.filter = SearchFilter(QStringLiteral("zzz"));
  apart.namePath = SearchNamePath::ApartOnly;
  const QString plan = FirebirdReadCursor::Plan(dtmDBGeral().Database(), PageStatement(apart).text);
  EXPECT_TRUE(plan.contains(QStringLiteral("JOIN (U A2 R NATURAL, U A2 Q PRODUTO INDEX")))
      << plan.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdTexts, ::testing::Values(TestEngine::Firebird));
INSTANTIATE_TEST_SUITE_P(FbServer, FirebirdTexts, ::testing::Values(TestEngine::FirebirdServer));

// What the engine's monitoring tables tell of the lookup's statement, seen from another
// connection: its number, its attachment, and the transaction that attachment has open:
// number, isolation and mode.
struct Seen {
  qlonglong statement = -1;
  qlonglong attachment = -1;
  QVariant transaction;  // null: none open
  int isolation = -1;    // MON$ISOLATION_MODE: 2 and 3 are read committed
  int readOnly = -1;
};

Seen seenFrom(const QSqlDatabase& other) {
  // A new transaction, so a new snapshot of the monitoring tables.
  QSqlQuery m(other);
  m.setForwardOnly(true);
  EXPECT_TRUE(
      m.exec(QStringLiteral("SELECT S.MON$STATEMENT_ID, S.MON$ATTACHMENT_ID, T.MON$TRANSACTION_ID,"
                            "       T.MON$ISOLATION_MODE, T.MON$READ_ONLY"
                            "  FROM MON$STATEMENTS S LEFT JOIN MON$TRANSACTIONS T"
                            "    ON T.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID"
                            " WHERE S.MON$ATTACHMENT_ID <> CURRENT_CONNECTION"
                            "   AND S.MON$SQL_TEXT CONTAINING 'PARAM(?) P_CDEMPRESA'")))
      << m.lastError().text().toStdString();
  Seen seen;
  int found = 0;
  while (m.next()) {
    ++found;
    seen.statement = m.value(0).toLongLong();
    seen.attachment = m.value(1).toLongLong();
    seen.transaction = m.value(2);
    seen.isolation = m.value(3).isNull() ? -1 : m.value(3).toInt();
    seen.readOnly = m.value(4).isNull() ? -1 : m.value(4).toInt();
  }
  EXPECT_EQ(found, 1) << "the lookup's statement, prepared once, in one transaction";
  return seen;
}

// The transactions an attachment has open, and whether it is attached at all.
std::pair<int, bool> openOf(const QSqlDatabase& other, qlonglong attachment) {
  QSqlQuery m(other);
  EXPECT_TRUE(m.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM MON$TRANSACTIONS T"
                                    "         WHERE T.MON$ATTACHMENT_ID = %1),"
                                    "       (SELECT COUNT(*) FROM MON$ATTACHMENTS A"
                                    "         WHERE A.MON$ATTACHMENT_ID = %1)"
                                    "  FROM RDB$DATABASE")
                         .arg(attachment)))
      << m.lastError().text().toStdString();
  EXPECT_TRUE(m.next());
  return {m.value(0).toInt(), m.value(1).toInt() > 0};
}

// The database's oldest transactions, as its header holds them.
struct Oldest {
  qlonglong interesting = -1, active = -1, snapshot = -1, next = -1;
};

Oldest oldestFrom(const QSqlDatabase& other) {
  QSqlQuery m(other);
  EXPECT_TRUE(
      m.exec(QStringLiteral("SELECT MON$OLDEST_TRANSACTION, MON$OLDEST_ACTIVE, MON$OLDEST_SNAPSHOT,"
                            "       MON$NEXT_TRANSACTION FROM MON$DATABASE")))
      << m.lastError().text().toStdString();
  EXPECT_TRUE(m.next());
  return {m.value(0).toLongLong(), m.value(1).toLongLong(), m.value(2).toLongLong(),
          m.value(3).toLongLong()};
}

class FirebirdRuns : public ::testing::TestWithParam<TestEngine> {};

// A lookup opened again runs the statement it prepared first, in the one read-only
// read-committed transaction its attachment keeps, and sees what another connection committed
// in between. That transaction holds nothing back: while it stays open, another connection's
// committed updates move the database's oldest active and oldest snapshot past it. Closing the
// connection ends it with the attachment.
TEST_P(FirebirdRuns, PreparedOnceAndRunInOneReadCommittedTransactionThatHoldsNothingBack) {
  QString why;
  const auto db = DemoDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  const QString otherName = QStringLiteral("monitor");
  {
    QSqlDatabase other = QSqlDatabase::cloneDatabase(dtmDBGeral().Database(), otherName);
    ASSERT_TRUE(other.open()) << other.lastError().text().toStdString();
    TADOIBQuery q;
    const EmpresaFields f = DefineQryEmpresa(q);
    auto open = [&] {
      q.Close();
      q.ParamByName("P_CDEMPRESA").SetAsString("T");
      q.Open();
    };
    open();
    const Seen first = seenFrom(other);
    ASSERT_FALSE(first.transaction.isNull());
    EXPECT_TRUE(first.isolation == 2 || first.isolation == 3) << first.isolation;
    EXPECT_EQ(first.readOnly, 1);

    QSqlQuery w(other);
    ASSERT_TRUE(w.exec(QStringLiteral(
        "INSERT INTO EMPRESA (CDEMPRESA, NMEMPRESA) VALUES ('97', 'Empresa Monitorada Ltda')")))
        << w.lastError().text().toStdString();
    w.finish();
    open();
    const Seen second = seenFrom(other);
    QStringList codes;
    for (q.First(); !q.Eof(); q.Next()) codes << f.CDEMPRESA->AsString();
    EXPECT_TRUE(codes.contains("97")) << codes.join(',').toStdString();
    EXPECT_EQ(second.statement, first.statement);
    EXPECT_EQ(second.transaction, first.transaction);

    // Each update in a transaction of its own, committed, with the lookups' one open (a
    // closed lookup keeps it: the attachment's statements live on).
    q.Close();
    const qlonglong kept = first.transaction.toLongLong();
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(w.exec(QStringLiteral("UPDATE EMPRESA SET NMEMPRESA = 'Empresa Monitorada %1'"
                                        " WHERE CDEMPRESA = '97'")
                             .arg(i)))
          << w.lastError().text().toStdString();
      w.finish();
    }
    const Seen during = seenFrom(other);
    EXPECT_EQ(during.transaction.toLongLong(), kept);
    const Oldest oldest = oldestFrom(other);
    EXPECT_GT(oldest.active, kept) << "next " << oldest.next;
    EXPECT_GT(oldest.snapshot, kept) << "next " << oldest.next;
    EXPECT_LT(oldest.next - oldest.snapshot, 10) << "snapshot " << oldest.snapshot;
    open();
    QStringList names;
    for (q.First(); !q.Eof(); q.Next())
      if (f.CDEMPRESA->AsString() == "97") names << f.NMEMPRESA->AsString();
    EXPECT_EQ(names, QStringList{"Empresa Monitorada 49"});

    dtmDBGeral().Close();
    EXPECT_EQ(openOf(other, first.attachment), std::make_pair(0, false));
    ASSERT_TRUE(w.exec(QStringLiteral("DELETE FROM EMPRESA WHERE CDEMPRESA = '97'")));
    w.finish();
    other.close();
  }
  QSqlDatabase::removeDatabase(otherName);
}

// The client library takes SIGINT and SIGTERM at a process's first attachment, for a
// shutdown of every attachment on a thread of its own that runs under the statements in use
// (the client crashed in it under the product search) and leaves the process running. After
// the company database and a lookup are opened, neither signal is handled inside the library.
TEST_P(FirebirdRuns, SigintAndSigtermStayWithTheProgram) {
  QString why;
  const auto db = DemoDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  TADOIBQuery q;
  DefineQryEmpresa(q);
  q.ParamByName("P_CDEMPRESA").SetAsString("T");
  q.Open();
  ASSERT_FALSE(q.Eof());
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) continue;
    Dl_info where{};
    const void* handler = (now.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(now.sa_sigaction)
                                                      : reinterpret_cast<void*>(now.sa_handler);
    ASSERT_NE(dladdr(handler, &where), 0);
    EXPECT_EQ(std::string(where.dli_fname ? where.dli_fname : "").find("fbclient"),
              std::string::npos)
        << "signal " << signal << " handled in " << where.dli_fname;
  }
  q.Close();
  dtmDBGeral().Close();
}

INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdRuns, ::testing::Values(TestEngine::Firebird));
INSTANTIATE_TEST_SUITE_P(FbServer, FirebirdRuns, ::testing::Values(TestEngine::FirebirdServer));

}  // namespace
