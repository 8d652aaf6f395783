#pragma once

#include "platform/base/export.h"
#include "platform/kit/helpers.h"

#include <QString>

// The environment a screen runs in: where the application server is and the code pictures.
// The host fills it at start-up from its settings; tests set it directly.
struct HOSTKIT_EXPORT EnvironmentSettings {
  QString webUrl = QStringLiteral("127.0.0.1");
  int webPort = 0;
  int readTimeoutMs = 10000;  // server read time-out
  QString accessToken;        // sent as a bearer token when set; never logged
  bool tls = false;           // HTTPS, the server's certificate verified
  QString caFile;             // the site's CA (PEM) for TLS; empty: the system's store
};

HOSTKIT_EXPORT EnvironmentSettings& Environment();

// The picture text of a type, read from the company database (table PICTURE) on the shared
// connection; the same text every time while the process lives after the first read.
HOSTKIT_EXPORT QString DBPict(TPictType type);
// Forgets the cached pictures (a new database was opened).
HOSTKIT_EXPORT void ResetPictures();
HOSTKIT_EXPORT QString WebURL();
HOSTKIT_EXPORT int WebPort();
