#pragma once

#include "platform/base/export.h"

#include <QString>
#include <QVariant>

class TDataSource;
struct DataPacket;

// True when the text holds nothing but blanks (an untouched masked edit, a blank list).
HOSTKIT_EXPORT bool EmptyString(const QString& text);

// The code at its full width as the database and the server hold it: blanks trimmed, then
// padded on the left with zeros ("1" -> "01"). A longer code is returned trimmed, unchanged.
HOSTKIT_EXPORT QString Ajusta(const QString& code, int width);

// Shows text as an error; with abort true raises EAbort(text) and never returns.
HOSTKIT_EXPORT void MensErro(const QString& text, bool abort);

// Takes a server reply: returns its data packet; for an error reply (or anything that is not
// a packet) shows nothing itself and raises EServerError with the server's message.
HOSTKIT_EXPORT DataPacket CheckResultServ(const QVariant& reply, bool raise, int flags);

enum class TPictType { Produto = 0 };
enum class TValidOption {};
using TValidOptions = unsigned;  // an empty set is 0

// Checks a code against the picture of its type: returns when every level of the picture
// is filled with digits, raises EAbort after MensErro("Código inválido para a máscara do
// produto.") otherwise. The other arguments are kept for the callers' sake.
HOSTKIT_EXPORT void ValidEx(TDataSource* dataSource, TPictType type, QString& code,
                            TValidOptions options, const QString& text, bool flag);
