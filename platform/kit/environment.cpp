#include "platform/kit/environment.h"

// Placeholder until the data layer reads the pictures from the company database.
EnvironmentSettings& Environment() {
  static EnvironmentSettings settings;
  return settings;
}

QString DBPict(TPictType) { return QStringLiteral("9.99.999;0; "); }
void ResetPictures() {}
QString WebURL() { return Environment().webUrl; }
int WebPort() { return Environment().webPort; }
