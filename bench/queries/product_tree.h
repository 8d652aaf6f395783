#pragma once

// The product tree the query benchmarks run on: the demo company database with PRODUTO
// replaced by a 3-level tree of `products` leaves (9 families, 891 groups "101".."999", leaves
// of the group and a sequence of 4 digits, 5 from 10,000 leaves per group: "1010001",
// "99911223"). Names are "Família 1", "Grupo 101", "Produto 1010001". Each database is built
// once under <build>/bench-data and kept.

#include "platform/db/settings.h"

#include <QString>

#include <string>

enum class BenchEngine { SQLite, Firebird, FirebirdServer };

// The file of the tree of `products` leaves for the engine, built when missing.
QString ProductDatabase(int products, BenchEngine engine = BenchEngine::SQLite);

// Settings of the Firebird tree on a Firebird server this process starts (stopped at exit): a
// copy of the embedded file in the server's data folder, readable by the server's user; of
// the copy without the product vocabulary when not indexed.
DatabaseSettings ProductDatabaseOnServer(int products, bool indexed = true);

// A copy of the tree without the product search index (SQLite) or the product vocabulary
// (Firebird): a company database the host did not create, built when missing.
QString ProductDatabaseWithoutIndex(int products, BenchEngine engine = BenchEngine::SQLite);

// The last leaf of the tree, the product check's worst case among existing codes.
std::string LastLeaf(int products);

// A code that no row holds, sorting after every row of the tree at every size.
inline std::string AbsentLeaf() {
  return "99999999";
}

// Resident set size of this process now, in bytes, after returning freed heap to the system
// (so that rows a dialog freed do not count).
long long CurrentRss();
