// The period: the start- and end-date lookups over the server's calculation maps, the date
// edits' exit events and the map check Vd_Mapa.

#include "modules/lrc47300/datasources/server_calls.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "modules/lrc47300/validation/validation_support.h"
#include "platform/base/exceptions.h"

using lrc47300::validation::Fail;
using lrc47300::validation::LoadReply;
using lrc47300::validation::MapCode;

namespace {

// The date of a picked map as the date edits take it: the field's text (dd/MM/yyyy, with the
// time of day only when it is not midnight) read back as a date. A value with a time of day
// or no value does not read back and raises EConvertError; the edit keeps its date then.
QDateTime PickedDate(const TField& field) {
  const QString text = field.AsString();
  const QDate date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
  if (!date.isValid()) throw EConvertError(QStringLiteral("'%1' não é uma data válida.").arg(text));
  return QDateTime(date, QTime(0, 0));
}

}  // namespace

void TfrmRegApurContrib::btnDataIniBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
  LoadReply(*cdsDataIni, GetDtInicial(*netRegApurContrib, MapCode(*this), medCdEmpresa->Text()));
}

// The end-date list depends on the start date chosen before; the end date is not read.
void TfrmRegApurContrib::btnDataFinBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
  LoadReply(*cdsDataFin, GetDtFinal(*netRegApurContrib, MapCode(*this), medCdEmpresa->Text(),
                                    depDataIni->GetDate()));
}

void TfrmRegApurContrib::btnDataIniAfterPesq(QObject* /*sender*/) {
  depDataIni->SetDate(PickedDate(*cdsDataIniDTINIPERIODO));
}

void TfrmRegApurContrib::btnDataFinAfterPesq(QObject* /*sender*/) {
  depDataFin->SetDate(PickedDate(*cdsDataFinDTFIMPERIODO));
}

void TfrmRegApurContrib::depDataIniExit(QObject* /*sender*/) {
  depDataIni->CheckValidDate();
}

void TfrmRegApurContrib::depDataFinExit(QObject* /*sender*/) {
  depDataFin->CheckValidDate();
}

// Asks for the map of each date, both calls before either reply is looked at, and refuses a
// missing map or a start map that begins after the end map. Only the maps' first dates are
// compared. Any failure, also of the server, sends the focus to the start date.
void TfrmRegApurContrib::Vd_Mapa() {
  try {
    LoadReply(*cdsDataIni, GetVdDtInicial(*netRegApurContrib, MapCode(*this), medCdEmpresa->Text(),
                                          depDataIni->GetDate()));
    LoadReply(*cdsDataFin, GetVdDtFinal(*netRegApurContrib, MapCode(*this), medCdEmpresa->Text(),
                                        depDataIni->GetDate(), depDataFin->GetDate()));
    if (cdsDataIni->IsEmpty() || cdsDataFin->IsEmpty()) Fail(*this, QStringLiteral("Mapa_Inv"));
    if (cdsDataIniDTINIPERIODO->AsDateTime() > cdsDataFinDTINIPERIODO->AsDateTime())
      Fail(*this, QStringLiteral("Mapa_Inv"));
  } catch (...) {
    depDataIni->SetFocus();
    throw;
  }
}
