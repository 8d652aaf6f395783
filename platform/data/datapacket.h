#pragma once

#include "platform/base/export.h"
#include "platform/base/oledate.h"  // the packets' dates

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <vector>

class QJsonObject;

// A data packet: the small table an application-server method returns.
// On the wire: {"fields":[{"name":..,"type":"string"|"datetime"|"integer"|"float",
// "size":N},..],"rows":[[..],..]}; datetime cells are OLE dates (days since 1899-12-30).
struct HOSTKIT_EXPORT DataPacket {
  struct Field {
    QString name;
    QString type;  // "string", "datetime", "integer", "float"
    int size = 0;
  };
  std::vector<Field> fields;
  std::vector<std::vector<QVariant>> rows;  // datetime cells as QDateTime, strings as QString

  // Throws EServerError with a sentence for the user when the JSON is not a packet: unknown
  // field type, a row without one value per field, a cell of another type, a date out of range.
  static DataPacket FromJson(const QByteArray& json);
  static DataPacket FromJson(const QJsonObject& packet);
  QByteArray ToJson() const;
};

// An error reply of the application server, as the dispatch interface returns it.
struct HOSTKIT_EXPORT ServerErrorReply {
  int code = 0;
  QString message;
};

Q_DECLARE_METATYPE(DataPacket)
Q_DECLARE_METATYPE(ServerErrorReply)
