#pragma once

#include "platform/base/export.h"
#include "platform/db/settings.h"

#include <QSqlDatabase>
#include <QString>

class QSqlError;

// Named Qt SQL connections on the company database, opened with the same checks and options
// for every engine, and the host's shared connection among them.

// Opens a connection under the given name: checks first what can be checked without the
// driver (driver installed, file there), then opens; SQLite also reads the file once, since
// it opens any file lazily. Throws EDatabaseError with a sentence naming what failed (driver
// missing, file not found, login refused), leaving no connection of that name behind; a
// refused login is ELoginRefused (Firebird's isc_login; through ODBC a SQLSTATE of class 28,
// read by OdbcOpenDiagnostics), and no message holds the password. The caller closes it with
// CloseConnection (or QSqlDatabase::removeDatabase).
HOSTKIT_EXPORT QSqlDatabase OpenNamedConnection(const QString& name,
                                                const DatabaseSettings& settings);
// Sets up, without opening, a connection of the given name on the settings' engine for the
// database at path.
HOSTKIT_EXPORT QSqlDatabase AddConnection(const QString& name, const DatabaseSettings& settings,
                                          const QString& path);
// Closes and removes a connection: first every closing hook runs with its name, so that what
// holds statements on it lets them go. Nothing happens for a name that is not open.
HOSTKIT_EXPORT void CloseConnection(const QString& name);
// A function run with a connection's name before CloseConnection closes it. Added once per
// process by its owner (the kit's queries); hooks cannot be removed.
using ConnectionClosingHook = void (*)(const QString& connectionName);
HOSTKIT_EXPORT void AddConnectionClosingHook(ConnectionClosingHook hook);

// Whether a database error says the connection itself is gone (the database server restarted
// or ended it), so that the same statement may succeed on a connection opened anew: Firebird's
// sentences of a lost attachment; on ODBC a SQLSTATE of class 08 or a connection the driver
// holds dead, as OdbcFailureNote writes them into the text.
HOSTKIT_EXPORT bool ConnectionLost(const QString& errorText);
// Closes a connection and opens it again on its own driver and settings, so that every copy of
// the handle (a report run's context) reads on the new one. For a connection that holds no
// statement of the kit's queries (the report connection); false when it does not open again.
HOSTKIT_EXPORT bool ReconnectInPlace(QSqlDatabase& db);
// Opens a connection anew with the settings it was last opened with by OpenNamedConnection
// (the closing hooks run first). False when it was never opened that way or the new open
// failed, leaving it closed; its settings are kept then (in memory), for RefreshConnection.
HOSTKIT_EXPORT bool ReopenConnection(const QString& name);
// How often RefreshConnection looks at a SQLite file's path (a stat costs about a tenth of a
// lookup).
inline constexpr int kFileCheckIntervalMs = 100;
// Before a statement on a connection opened by OpenNamedConnection: opens it anew when an
// earlier reopening failed (the database server was down then), or when it is on a SQLite file
// that the path no longer names (a copy put in its place, the file deleted), looked at once per
// kFileCheckIntervalMs, or at once with now. Throws EDatabaseError with the reason when it cannot
// be opened, leaving it closed for a later call to try again; nothing for a connection not
// opened that way or closed by CloseConnection.
HOSTKIT_EXPORT void RefreshConnection(const QString& name, bool now = false);

// The host's shared connection: the one the data module dtmDBGeral opens and every screen's
// queries and the reports run on.
HOSTKIT_EXPORT QString SharedConnectionName();
// The shared connection; an invalid QSqlDatabase when none is open.
HOSTKIT_EXPORT QSqlDatabase SharedConnection();
HOSTKIT_EXPORT bool SharedConnectionOpen();

// The connection the reports read through: the shared connection's database opened a second
// time so that it cannot write (SQLite read-only; ODBC in the driver's read-only access
// mode). On Firebird it is the shared connection itself: each report query attaches on its
// own in a read-only transaction (FirebirdReadCursor) and runs nothing on it. Opened at its
// first use on the calling thread, closed with the shared one; the shared one is refreshed
// first (RefreshConnection).
// Throws EDatabaseError when the shared connection is not open or the second one fails.
HOSTKIT_EXPORT QString ReportConnectionName();
HOSTKIT_EXPORT QSqlDatabase ReportConnection();

// The database's own sentence of an error, else the driver's, on one line; a Firebird fault of
// the database file or of the connection led by its Portuguese (FirebirdFaultText).
HOSTKIT_EXPORT QString SqlErrorText(const QSqlError& error);
// A Firebird sentence led by what it means in Portuguese when it tells a fault of the database
// file or of the connection ("falha de leitura ou gravação no arquivo do banco de dados (I/O
// error during ...)"); any other sentence as it came.
HOSTKIT_EXPORT QString FirebirdFaultText(const QString& engineText);
