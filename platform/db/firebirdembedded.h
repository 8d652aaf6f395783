#pragma once

#include "platform/base/export.h"

#include <QString>

// Embedded Firebird shared between processes. Debian's engine runs embedded as ServerMode
// Super, which opens a database file for one process alone: a desktop holding the company
// file would shut out its own batch runs, and a run list could run one job at a time. Run as
// SuperClassic instead, each process keeps its own page cache and the processes share the
// file through the engine's lock manager (its lock folder, the same for every process of the
// user).
//
// The client library takes its configuration from the root folder the variable FIREBIRD
// names, read once, when the library is first loaded. When FIREBIRD is not set, this process
// gets a root of its own in the user's cache folder (named by its contents, 0700; used only when
// the user owns it and no one else can write it): a firebird.conf that sets ServerMode =
// SuperClassic, includes the installation's firebird.conf, then gives each attachment's page cache
// Super's default size of 2048 pages (the first value of a setting is the one Firebird keeps, so
// the installation's own cache size stands over that one); and links to everything else of the
// installation's root (plugins, messages, character sets, databases.conf). The variable is
// then set for this process and, inherited, for every process it starts. A FIREBIRD set by
// the operator is left as it is and its firebird.conf says whether files are shared.

// Prepares the embedded engine of this process, once; later calls return the first answer.
// Must run before the client library is loaded (the host calls it first thing) and while no
// other thread reads the environment; when the library is loaded already, nothing is changed.
// Returns whether this process's embedded engine shares its database files with others.
HOSTKIT_EXPORT bool ShareEmbeddedFirebird();

// The root folder the embedded engine of this process reads (the one FIREBIRD names, else the
// installation's), empty when no Firebird installation was found. Processes started with
// FIREBIRD set to it run their engine as this one does.
HOSTKIT_EXPORT QString EmbeddedFirebirdRoot();

// Whether a firebird.conf runs the embedded engine with files shared between processes: its
// first ServerMode is SuperClassic, ThreadedShared, Classic or MultiProcess (no ServerMode:
// Super, the default).
HOSTKIT_EXPORT bool ServerModeShares(const QString& firebirdConf);
