#pragma once

#include "platform/base/export.h"

#include <QString>

// The user's own data (the company database, the variants, the report copies) is kept where
// only the user can read it: folders 0700, files 0600.

// Creates the folder with its missing parents, each made 0700 from its start. A folder that
// is there already is left as it is (it may be a shared one the user chose, such as /tmp).
// Returns false when the folder is not there afterwards.
HOSTKIT_EXPORT bool MakePrivateFolder(const QString& dir);
// Sets the file to 0600 (read and write for its owner only). Returns false on failure.
HOSTKIT_EXPORT bool MakePrivateFile(const QString& path);
