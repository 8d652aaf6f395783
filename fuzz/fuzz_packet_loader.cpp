// Loading a server reply: DataPacket::FromJson, then TClientDataSet::SetData into the fields
// the screen declares, reading every cell as the lookups do. A packet that loads must
// survive being written and read again unchanged.

#include "platform/base/exceptions.h"
#include "platform/data/clientdataset.h"
#include "platform/data/datapacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  DataPacket packet;
  try {
    packet = DataPacket::FromJson(json);
  } catch (const EServerError&) {
    return 0;
  }

  TClientDataSet cds;
  cds.Name = "cdsDataIni";
  cds.AddField("DTINIPERIODO", TFieldType::DateTime);
  cds.AddField("DTFIMPERIODO", TFieldType::DateTime);
  cds.AddField("NMMAPAAPUR", TFieldType::String, 30);
  try {
    cds.SetData(packet);
    if (!cds.Active() || cds.FetchedCount() != static_cast<int>(packet.rows.size())) std::abort();
    for (cds.First(); !cds.Eof(); cds.Next())
      for (TField* f : cds.Fields()) {
        (void)f->AsString();
        if (f->DataType() == TFieldType::DateTime) (void)f->AsDateTime();
      }
  } catch (const EDatabaseError&) {
  }

  const DataPacket again = DataPacket::FromJson(packet.ToJson());
  if (again.fields.size() != packet.fields.size() || again.rows.size() != packet.rows.size())
    std::abort();
  for (std::size_t r = 0; r < packet.rows.size(); ++r)
    for (std::size_t c = 0; c < packet.fields.size(); ++c)
      if (again.rows[r][c] != packet.rows[r][c]) std::abort();
  return 0;
}
