#pragma once

#include "platform/base/export.h"

#include <QString>
#include <QStringList>

// A keyed message table: each line of Messages is "key|text".
class HOSTKIT_EXPORT TMessages {
public:
  QString Name;
  QStringList Messages;
  // The text after the first bar of the first line whose key equals key (exactly).
  // For a key no line holds: the kit's own text for it when it keeps one, else the key.
  QString Msg(const QString& key) const;
};

// The texts the kit keeps for keys that screens ask for without holding them.
HOSTKIT_EXPORT QString KitMessage(const QString& key);
