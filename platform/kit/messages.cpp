/*
 * Looks up message texts by key, first in a screen's own table and then among the kit's built-in
 * texts.
 */
#include "platform/kit/messages.h"

QString KitMessage(const QString& key) {
  if (key == QLatin1String("Fili_Inf")) return QStringLiteral("Filial deve ser informada.");
  if (key == QLatin1String("TpOper_Inf"))
    return QStringLiteral("Tipo de operação deve ser informado.");
  return {};
}

QString TMessages::Msg(const QString& key) const {
  for (const QString& line : Messages) {
    const int bar = line.indexOf(QLatin1Char('|'));
    if (bar < 0) continue;
    // Only the first bar separates: "K|a|b" gives "a|b" for key "K".
    if (QStringView(line).left(bar) == key) return line.mid(bar + 1);
  }
  const QString kit = KitMessage(key);
  return kit.isNull() ? key : kit;
}
