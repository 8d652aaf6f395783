/*
 * Turns message keys and composed texts into errors that end the running action, and passes server
 * replies into client datasets; Fail looks its key up and hands the text to FailText.
 */
#include "modules/lrc47300/validation/validation_support.h"

#include "platform/base/exceptions.h"
#include "platform/kit/helpers.h"

namespace lrc47300::validation {

void FailText(const QString& text) {
  MensErro(text, true);
  throw EAbort(text);  // MensErro with true has raised already; this keeps the contract visible
}

void Fail(const TfrmRegApurContrib& form, const QString& key) {
  FailText(form.msgPadrao->Msg(key));
}

QString MapCode(const TfrmRegApurContrib& form) {
  return form.nbkLivroImp->PageIndex() == 0 ? form.medLivroMag->Text() : form.medCdImposto->Text();
}

void LoadReply(TClientDataSet& cds, const QVariant& reply) {
  cds.SetData(CheckResultServ(reply, true, 0));
}

// Scans once from left to right, so a "%s" inside an argument is not expanded again: "50%% de %s"
// with {"X"} gives "50% de X". A "%s" without an argument becomes nothing, surplus arguments are
// ignored, and a "%" before another character or at the end stays.
QString FormatMessage(const QString& pattern, const QStringList& args) {
  QString out;
  out.reserve(pattern.size());
  int next = 0;
  for (int i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
      const QChar conv = pattern[i + 1];
      if (conv == QLatin1Char('s')) {
        if (next < args.size()) out += args[next];
        ++next;
        ++i;
        continue;
      }
      if (conv == QLatin1Char('%')) {
        out += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace lrc47300::validation
