// The totalisation level: the edit's key filter, its exit event and the check Vd_NvTot.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "modules/lrc47300/validation/validation_support.h"
#include "platform/base/exceptions.h"
#include "platform/kit/helpers.h"

using lrc47300::validation::Fail;
using lrc47300::validation::FailText;

namespace {

// The text as a decimal integer, or EConvertError as the platform's conversion raises it.
int StrToInt(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) throw EConvertError(QStringLiteral("'%1' não é um número inteiro válido.").arg(text));
  return value;
}

}  // namespace

// Only digits, Backspace and Enter reach the edit.
void TfrmRegApurContrib::medNvTotKeyPress(QObject* /*sender*/, QChar& key) {
  const char16_t c = key.unicode();
  if (c == u'\b' || c == u'\r' || (c >= u'0' && c <= u'9')) return;
  key = QChar();
}

void TfrmRegApurContrib::medNvTotExit(QObject* /*sender*/) {
  Vd_NvTot(false);
}

// A level lies from 1 to the product picture's level count. The focus moves before the
// message. A pasted non-digit fails in the conversion, which is not caught: its error
// reaches the caller and the focus stays where it is.
void TfrmRegApurContrib::Vd_NvTot(bool demand) {
  if (!medNvTot->Enabled()) return;
  if (demand && EmptyString(medNvTot->Text())) {
    medNvTot->SetFocus();
    Fail(*this, QStringLiteral("Nv_Inf"));
  }
  if (EmptyString(medNvTot->Text())) return;
  const int level = StrToInt(medNvTot->Text());
  if (level > lrc47300::PictureLevelCount() || level == 0) {
    medNvTot->SetFocus();
    FailText(msgPadrao->Msg(QStringLiteral("Nv_Inv")) + lrc47300::PictureLevelCountText());
  }
}
