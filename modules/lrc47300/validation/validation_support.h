#pragma once

// What the lookups and checks of the screen share: failing with a message of the screen's
// message table, the code the calculation maps are asked for, and taking a server reply.

#include "modules/lrc47300/screen/Cli_lrc47300.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace lrc47300::validation {

// Shows the text of key from the screen's message table through MensErro and aborts the
// running action with EAbort. Never returns.
[[noreturn]] void Fail(const TfrmRegApurContrib& form, const QString& key);
// The same for a text already composed.
[[noreturn]] void FailText(const QString& text);

// The code the maps are asked for: the book code on the book page (index 0), the tax code
// on any other page, as the edit holds it.
QString MapCode(const TfrmRegApurContrib& form);

// Takes a server reply through CheckResultServ and loads it as the whole content of cds.
// An error reply or a packet that does not fit raises, and cds keeps what it held.
void LoadReply(TClientDataSet& cds, const QVariant& reply);

// A message text used as a format: each "%s" takes the next argument ("%%" is a percent
// sign); a pattern without placeholders is returned as it stands.
QString FormatMessage(const QString& pattern, const QStringList& args);

}  // namespace lrc47300::validation
