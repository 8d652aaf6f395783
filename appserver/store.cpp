/*
 * Holds the query table, the JSON layout of a data packet and the bookkeeping by which a server's
 * connections notice that the database file was replaced. When FileCheckDue answers true, a
 * connection calls Refresh, which looks the path up, reports it to Replaced and closes the
 * connection if its own file differs. Replaced raises the generation, and that makes FileCheckDue
 * true for the other connections too. The mutex guards the known file and the attached list; the
 * generation and the next check time are atomics.
 */
#include "appserver/store.h"

#include <sys/stat.h>

#include <algorithm>

namespace appserver {

namespace {
constexpr auto T = ColumnType::Text;
constexpr auto D = ColumnType::Date;
}  // namespace

const QueryText& TextOf(Query q) {
  // Indexed by the enumerator's value, so entries must keep the order of Query: MapsEndingFrom is
  // 3, the fourth entry.
  static const QueryText kQueries[] = {
      {"SELECT CDLIVROMAG, NMLIVROMAG FROM LIVROMAG ORDER BY CDLIVROMAG", {T, T}, {}},
      {"SELECT CDLIVROMAG, NMLIVROMAG FROM LIVROMAG WHERE CDLIVROMAG = ?", {T, T}, {10}},
      {"SELECT DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR FROM MAPAAPUR"
       " WHERE CDLIVROIMP = ? AND CDEMPRESA = ? ORDER BY DTINIPERIODO",
       {D, D, T},
       {10, 2}},
      {"SELECT DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR FROM MAPAAPUR"
       " WHERE CDLIVROIMP = ? AND CDEMPRESA = ? AND DTFIMPERIODO >= ? ORDER BY DTINIPERIODO",
       {D, D, T},
       {10, 2, 0}},
      {"SELECT DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR FROM MAPAAPUR"
       " WHERE CDLIVROIMP = ? AND CDEMPRESA = ? AND DTINIPERIODO <= ? AND DTFIMPERIODO >= ?"
       " ORDER BY DTINIPERIODO",
       {D, D, T},
       {10, 2, 0, 0}},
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
  // Stays open, like the outer object, until End; rows written in between become its elements.
  m_w.StartArray();
}

void PacketWriter::Text(std::string_view s) {
  if (!m_w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())))
    throw StoreError("a text column holds bytes that are not UTF-8");
}

void PacketWriter::Date(double ole) {
  // Whole days, the usual case, as integers: shorter, and as the clients write them.
  const auto day = static_cast<std::int64_t>(ole);
  // The cast drops the fraction, so only whole values survive the round trip: 45000.0 is written
  // as 45000, 45000.5 as a double.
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

void FileStore::Refresh() {
  if (m_path.empty()) return;
  const auto now = FileIdOf(m_path);
  // Also when this connection has the new file already: the others may not.
  m_shared.Replaced(m_path, now);
  if (now == m_file) return;
  Close();
  // Recorded while nothing is open, so another Refresh on the same file does not close again.
  m_file = now;
}

bool FitsColumns(const QueryText& text, std::initializer_list<QueryParam> params) {
  const int* width = text.widths.begin();
  for (const QueryParam& p : params) {
    if (width == text.widths.end()) break;
    const int w = *width++;
    if (p.isDay || w <= 0) continue;
    std::string_view t = p.text;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // Characters of UTF-8: every byte that does not continue one.
    std::size_t chars = 0;
    // A continuation byte has the form 10xxxxxx: "ação" has 6 bytes but counts as 4 characters.
    for (const char c : t) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > static_cast<std::size_t>(w)) return false;
  }
  return true;
}

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat st {};
  // Any failure of stat, not just a missing file, gives nullopt.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void StoreShared::Log(std::string_view line) const {
  if (m_log) m_log(line);
}

void StoreShared::Opened(const std::optional<FileId>& id) {
  std::lock_guard lock(m_mutex);
  // Later openings must not overwrite the known file, or Replaced would see no change and tell
  // nobody.
  if (m_known) return;
  m_known = true;
  m_current = id;
}

bool StoreShared::FileCheckDue(std::uint64_t& seen) {
  const std::uint64_t generation = Generation();
  if (seen != generation) {
    seen = generation;
    return true;
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  // Also the expected value of the exchange: if two connections read the same time, the first
  // moves it 100 ms past now and the second's exchange fails.
  std::int64_t next = m_nextCheck.load(std::memory_order_relaxed);
  if (now < next) return false;
  // One connection of all wins the interval.
  return m_nextCheck.compare_exchange_strong(
      next, now + std::chrono::nanoseconds(kFileCheckInterval).count(), std::memory_order_relaxed);
}

void StoreShared::Replaced(const std::string& path, const std::optional<FileId>& now) {
  {
    std::lock_guard lock(m_mutex);
    if (m_known && m_current == now) return;
    m_known = true;
    m_current = now;
    // The reporting connection sees this step too and looks once more, without effect.
    m_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  Log(now ? "o arquivo do banco de dados " + path +
                " foi substituído por outro; as conexões passam a usar o novo"
          : "o arquivo do banco de dados " + path +
                " não existe mais; as chamadas falham até que volte");
  // Called after the lock is released, since the mutex is not recursive and the callback may lead
  // back here.
  if (m_notify) m_notify();
}

void StoreShared::Attach(const std::optional<FileId>& id) {
  std::lock_guard lock(m_mutex);
  m_attached.push_back(id);
}

void StoreShared::Detach(const std::optional<FileId>& id) {
  std::lock_guard lock(m_mutex);
  // Removes a single entry, so two connections on one file need two Detach calls.
  const auto it = std::find(m_attached.begin(), m_attached.end(), id);
  if (it != m_attached.end()) m_attached.erase(it);
}

bool StoreShared::OtherFileAttached(const std::optional<FileId>& now) {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_attached.begin(), m_attached.end(),
                     [&now](const std::optional<FileId>& id) { return id != now; });
}

}  // namespace appserver
