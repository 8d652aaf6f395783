#pragma once

// The engines the data tests run on, and the demo databases they use. Each database is
// written once per test process in a temporary folder, by CreateDemoDatabase itself: SQLite,
// Firebird's embedded engine, a Firebird server this process starts (over TCP, with a user
// and a password from the environment), and the SQLite ODBC driver through Qt's ODBC driver.

#include "platform/screenbase/dtmdbgeral.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

enum class TestEngine { SQLite, Firebird, FirebirdServer, Odbc };

const char* EngineName(TestEngine e);

// Whether the engine's Qt driver and client library are installed here.
bool EngineInstalled(TestEngine e);

// The demo database of an engine; nullopt (with the reason in *why) when the engine cannot
// open here.
std::optional<DatabaseSettings> DemoDatabase(TestEngine e, QString* why);
// A copy of the demo database with PRODUTO emptied and no IMPOSTO row for tax "60".
std::optional<DatabaseSettings> SparseDatabase(TestEngine e, QString* why);

// A copy of the demo database whose PRODUTO holds a generated tree (TreeRows) instead; on
// SQLite the rows go in through the product search index's triggers.
std::optional<DatabaseSettings> TreeDatabase(TestEngine e, QString* why);
// The same tree without the product search index (SQLite) or the product vocabulary
// (Firebird): a database the host did not create.
std::optional<DatabaseSettings> TreeDatabaseWithoutIndex(TestEngine e, QString* why);

// A new demo database of the engine with the statements applied (one transaction), made once
// per file name.
std::optional<DatabaseSettings> ChangedDemoDatabase(TestEngine e, const QString& file,
                                                    const QStringList& changes, QString* why);

// SQLite only: a copy of the demo database whose PRODUTO has neither keys nor indexes nor
// NOT NULL columns, holding the demo rows and rows with a NULL tree code or level (a product
// table the host did not create).
std::optional<DatabaseSettings> ForeignProductTable(QString* why);

// The generated tree: 3 families, 10 groups each, 50 products per group, with names that mix
// accents, case, signs of SQL and of the text search, and letters the index does not fold;
// a product whose code the index cannot number (a letter) and two whose names are too short
// to have a trigram ("Kw", "É").
struct TreeRow {
  QString cdarvprod, cdproduto, nmproduto, cdnvproduto;
};
const std::vector<TreeRow>& TreeRows();

// Opens dtmDBGeral on the settings unless it is open on them already.
void UseDatabase(const DatabaseSettings& s);

// A folder that lives as long as the test process.
QString TestFolder();

// When db is nullopt: skips the running test if the engine is not installed here, and fails
// it if the engine is installed (then the database should have opened) or if the variable
// LRC_REQUIRE_FIREBIRD is set.
#define LRC_REQUIRE_ENGINE(db, engine, why)                                                        \
  do {                                                                                             \
    if (!(db)) {                                                                                   \
      if (EngineInstalled(engine) || qEnvironmentVariableIsSet("LRC_REQUIRE_FIREBIRD"))            \
        FAIL() << EngineName(engine) << " is installed but did not open: " << (why).toStdString(); \
      GTEST_SKIP() << EngineName(engine) << " is not installed here: " << (why).toStdString();     \
    }                                                                                              \
  } while (0)

// Readable failure output for Qt texts and the engine parameter.
#include <ostream>
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{';
  for (int i = 0; i < l.size(); ++i) *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
  *os << '}';
}
inline void PrintTo(TestEngine e, std::ostream* os) {
  *os << EngineName(e);
}
