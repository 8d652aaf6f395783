/*
 * Small helpers for screens: text tests and padding, error reporting, and the checks that turn a
 * bad server reply or product code into an exception.
 */
#include "platform/kit/helpers.h"

#include "platform/base/exceptions.h"
#include "platform/data/datapacket.h"
#include "platform/kit/dbpicture.h"
#include "platform/kit/environment.h"
#include "platform/kit/interaction.h"

bool EmptyString(const QString& text) {
  return text.trimmed().isEmpty();
}

QString Ajusta(const QString& code, int width) {
  // Trimming comes before measuring: "7 " at width 3 becomes "007", and a blank code becomes
  // "000".
  const QString t = code.trimmed();
  if (t.size() >= width) return t;
  return QString(width - t.size(), QLatin1Char('0')) + t;
}

void MensErro(const QString& text, bool abort) {
  UserInteraction().ShowError(text);
  if (abort) throw EAbort(text);
}

DataPacket CheckResultServ(const QVariant& reply, bool /*raise*/, int /*flags*/) {
  // The message of an error reply is shown once, by whoever catches the exception.
  if (reply.metaType() == QMetaType::fromType<DataPacket>()) return reply.value<DataPacket>();
  // The error reply's message and code both travel in the exception, so the catcher can tell
  // errors apart.
  if (reply.metaType() == QMetaType::fromType<ServerErrorReply>()) {
    const auto err = reply.value<ServerErrorReply>();
    throw EServerError(err.message, err.code);
  }
  throw EServerError(QStringLiteral("O servidor de aplicação devolveu uma resposta inválida."));
}

void ValidEx(TDataSource* /*dataSource*/, TPictType type, QString& code, TValidOptions /*options*/,
             const QString& /*text*/, bool /*flag*/) {
  // A failure to read the picture leaves as DBPict's exception, before the code is looked at.
  const TDBPicture picture(DBPict(type));
  if (!picture.IsValidCode(code))
    MensErro(QStringLiteral("Código inválido para a máscara do produto."), true);
}
