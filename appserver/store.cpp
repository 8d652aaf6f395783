#include "appserver/store.h"

namespace appserver {

namespace {
constexpr auto T = ColumnType::Text;
constexpr auto D = ColumnType::Date;
}  // namespace

const QueryText& TextOf(Query q) {
  static const QueryText kQueries[] = {
      {"SELECT CDLIVROMAG, NMLIVROMAG FROM LIVROMAG ORDER BY CDLIVROMAG", {T, T}},
      {"SELECT CDLIVROMAG, NMLIVROMAG FROM LIVROMAG WHERE CDLIVROMAG = ?", {T, T}},
      {"SELECT DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR FROM MAPAAPUR"
       " WHERE CDLIVROIMP = ? AND CDEMPRESA = ? ORDER BY DTINIPERIODO",
       {D, D, T}},
      {"SELECT DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR FROM MAPAAPUR"
       " WHERE CDLIVROIMP = ? AND CDEMPRESA = ? AND DTFIMPERIODO >= ? ORDER BY DTINIPERIODO",
       {D, D, T}},
      {"SELECT DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR FROM MAPAAPUR"
       " WHERE CDLIVROIMP = ? AND CDEMPRESA = ? AND DTINIPERIODO <= ? AND DTFIMPERIODO >= ?"
       " ORDER BY DTINIPERIODO",
       {D, D, T}},
  };
  return kQueries[static_cast<int>(q)];
}

void PacketWriter::Begin(std::initializer_list<FieldDecl> fields) {
  m_w.StartObject();
  m_w.Key("fields");
  m_w.StartArray();
  for (const FieldDecl& f : fields) {
    m_w.StartObject();
    m_w.Key("name");
    m_w.String(f.name);
    m_w.Key("type");
    m_w.String(f.type == ColumnType::Text ? "string" : "datetime");
    if (f.type == ColumnType::Text) {
      m_w.Key("size");
      m_w.Int(f.size);
    }
    m_w.EndObject();
  }
  m_w.EndArray();
  m_w.Key("rows");
  m_w.StartArray();
}

void PacketWriter::Text(std::string_view s) {
  if (!m_w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())))
    throw StoreError("a text column holds bytes that are not UTF-8");
}

void PacketWriter::Date(double ole) {
  // Whole days, the usual case, as integers: shorter, and as the clients write them.
  const auto day = static_cast<std::int64_t>(ole);
  if (static_cast<double>(day) == ole)
    m_w.Int64(day);
  else
    m_w.Double(ole);
}

void PacketWriter::End() {
  m_w.EndArray();
  m_w.EndObject();
}

Store::~Store() = default;

}  // namespace appserver
