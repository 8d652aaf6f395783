#include "platform/data/datapacket.h"

#include "platform/kit/exceptions.h"

#include <QDateTime>

// Placeholder: the packet encoding comes with the application-server client.
DataPacket DataPacket::fromJson(const QByteArray&) {
  throw EServerError(QStringLiteral("Pacote de dados não suportado."));
}
QByteArray DataPacket::toJson() const { return {}; }
double ToOleDate(const QDateTime& dt) {
  static const QDate base(1899, 12, 30);
  if (!dt.isValid()) return 0;
  return static_cast<double>(base.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}
QDateTime FromOleDate(double ole) {
  static const QDate base(1899, 12, 30);
  const auto days = static_cast<qint64>(ole);
  const double frac = ole - static_cast<double>(days);
  return QDateTime(base.addDays(days), QTime(0, 0).addMSecs(static_cast<int>(frac * 86400000.0 + 0.5)));
}
