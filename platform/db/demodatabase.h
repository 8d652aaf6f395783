#pragma once

#include "platform/base/export.h"
#include "platform/db/settings.h"

#include <QString>

// The per-user SQLite file of the embedded defaults (in the user's data folder).
HOSTKIT_EXPORT QString DefaultDatabasePath();
// Writes the demo company database (schema, then demo data) for the settings' engine;
// an existing file is replaced. Throws EDatabaseError naming what failed.
// SQLite and Firebird (not ODBC). The new database is built beside the target and moved
// over it only when every script ran, so a failure leaves the old file as it was; a shared
// connection open on that file is closed first. On a Firebird server (settings with a host)
// the database is created at its path with the settings' user and password: an existing
// database there is an error and is left as it was, and a failed build is dropped. The
// scripts are the embedded resources :/db/sqlite/*.sql or :/db/firebird/*.sql, applied in
// file-name order. A SQLite database is built in one transaction and marks itself with the
// scripts it was built from (PRAGMA user_version); when PrebuiltDemoDatabase() holds the mark
// of the scripts this program carries, that file is copied instead of running them.
HOSTKIT_EXPORT void CreateDemoDatabase(const DatabaseSettings& settings);
// The same, with the prebuilt file given (empty: none).
HOSTKIT_EXPORT void CreateDemoDatabase(const DatabaseSettings& settings, const QString& prebuilt);
// The SQLite demo database shipped beside the program (made at build time by
// "erp-host --init-db"): <program folder>/lrc47300-demo.db.
HOSTKIT_EXPORT QString PrebuiltDemoDatabase();
