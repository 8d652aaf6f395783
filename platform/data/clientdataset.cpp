#include "platform/data/clientdataset.h"

#include "platform/kit/exceptions.h"

// Placeholder: loading comes with the application-server client.
TClientDataSet::TClientDataSet() = default;
TClientDataSet::~TClientDataSet() = default;
void TClientDataSet::SetData(const DataPacket&) {
  throw EDatabaseError(QStringLiteral("Carga de pacote não implementada."));
}
void TClientDataSet::DoOpen() {}
bool TClientDataSet::DoFetch(int) { return false; }
