/*
 * Fills an in-memory data set from a packet in two passes: the declared fields are bound to packet
 * columns and checked, then the cells are copied in the order of the declared fields. The rows
 * reach the base class directly when the set is open, otherwise through m_pending, which DoOpen
 * takes during Open. Nothing is fetched later, as the whole content comes with the packet.
 */
#include "platform/data/clientdataset.h"

#include "platform/base/exceptions.h"

#include <utility>

namespace {

QString typeName(TFieldType t) {
  switch (t) {
    case TFieldType::String:
      return QStringLiteral("string");
    case TFieldType::DateTime:
      return QStringLiteral("datetime");
    case TFieldType::Integer:
      return QStringLiteral("integer");
    case TFieldType::Float:
      return QStringLiteral("float");
  }
  return {};
}

QString describe(const QString& type, int size) {
  if (type == QLatin1String("string")) return QStringLiteral("texto de %1 caracteres").arg(size);
  if (type == QLatin1String("datetime")) return QStringLiteral("data e hora");
  if (type == QLatin1String("integer")) return QStringLiteral("inteiro");
  return QStringLiteral("número");
}

}  // namespace

TClientDataSet::TClientDataSet() = default;
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::SetData(const DataPacket& packet) {
  // Bind every declared field before touching the content, so a failure leaves it whole.
  std::vector<std::size_t> source;
  source.reserve(Fields().size());
  for (const TField* f : Fields()) {
    std::size_t i = 0;
    while (i < packet.fields.size() &&
           packet.fields[i].name.compare(f->FieldName, Qt::CaseInsensitive) != 0)
      ++i;
    if (i == packet.fields.size())
      throw EDatabaseError(
          QStringLiteral("O campo '%1' não veio na resposta do servidor de aplicação.")
              .arg(f->FieldName));
    const DataPacket::Field& pf = packet.fields[i];
    const QString want = typeName(f->DataType());
    // A declared size of 0 accepts a string field of any size; a declared 40 refuses a packet
    // field of 30.
    const bool sizeDiffers = want == QLatin1String("string") && f->Size > 0 && pf.size != f->Size;
    if (pf.type != want || sizeDiffers)
      throw EDatabaseError(
          QStringLiteral("O campo '%1' da resposta do servidor de aplicação é %2; esperado %3.")
              .arg(f->FieldName, describe(pf.type, pf.size), describe(want, f->Size)));
    source.push_back(i);
  }

  std::vector<std::vector<QVariant>> rows;
  rows.reserve(packet.rows.size());
  for (const auto& prow : packet.rows) {
    std::vector<QVariant> row;
    row.reserve(source.size());
    // FromJson refuses rows shorter than the field list, but a packet built in code may hold one;
    // its missing cells become null.
    for (std::size_t i : source) row.push_back(i < prow.size() ? prow[i] : QVariant());
    rows.push_back(std::move(row));
  }
  if (Active()) {
    ReplaceRows(std::move(rows));
  } else {
    // Open drops the rows held before it calls DoOpen, so the new ones wait in m_pending instead
    // of going straight in.
    m_pending = std::move(rows);
    Open();
  }
}

// Like a client data set without a provider, the content lives only while the set is open:
// opening it again after a close gives an empty set until the next packet.
void TClientDataSet::DoOpen() {
  ReplaceRows(std::exchange(m_pending, {}));
}

bool TClientDataSet::DoFetch(int) {
  return false;
}
