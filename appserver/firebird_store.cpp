#include "appserver/store.h"

#include "platform/base/civildate.h"
#include "platform/db/connection.h"
#include "platform/db/settings.h"

#include <firebird/Interface.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <vector>

namespace appserver {

namespace {

constexpr std::size_t kQueryCount = 5;

// Days from the engine's day zero (17 November 1858) to the OLE one (30 December 1899).
constexpr std::int64_t kOleDayZero = -OleDayFromCivil({1858, 11, 17});
static_assert(kOleDayZero == 15018);

// The client library is loaded when the first connection opens, so that a host without it
// still runs on SQLite. Everything else is reached through its master interface.
Firebird::IMaster* master() {
  static Firebird::IMaster* const m = [] {
    void* lib = ::dlopen("libfbclient.so.2", RTLD_NOW);
    if (!lib) return static_cast<Firebird::IMaster*>(nullptr);
    using Get = Firebird::IMaster* (*)();
    const auto get = reinterpret_cast<Get>(::dlsym(lib, "fb_get_master_interface"));
    return get ? get() : nullptr;
  }();
  return m;
}

// The engine's sentence, led by what it means in Portuguese for the faults of the database
// file and of the connection (FirebirdFaultText).
std::string textOf(Firebird::IStatus* status) {
  std::array<char, 1024> buf{};
  master()->getUtilInterface()->formatStatus(buf.data(), static_cast<unsigned>(buf.size()), status);
  std::string t(buf.data());
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  while (!t.empty() && (t.back() == ' ' || t.back() == '.')) t.pop_back();
  return FirebirdFaultText(QString::fromStdString(t)).toStdString();
}

// A message of the engine: its buffer laid out by its metadata.
struct Message {
  Firebird::IMessageMetadata* meta = nullptr;
  std::vector<unsigned char> buf;
  std::vector<unsigned> type, length, offset, nullOffset;

  void Describe(Firebird::ThrowStatusWrapper& st, Firebird::IMessageMetadata* m) {
    meta = m;
    const unsigned n = meta->getCount(&st);
    type.resize(n);
    length.resize(n);
    offset.resize(n);
    nullOffset.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      type[i] = meta->getType(&st, i) & ~1u;
      length[i] = meta->getLength(&st, i);
      offset[i] = meta->getOffset(&st, i);
      nullOffset[i] = meta->getNullOffset(&st, i);
    }
    buf.assign(meta->getMessageLength(&st), 0);
  }
  void Release() {
    if (meta) meta->release();
    meta = nullptr;
  }
  bool IsNull(unsigned i) const {
    ISC_SHORT n;
    std::memcpy(&n, &buf[nullOffset[i]], sizeof n);
    return n != 0;
  }
  void SetNull(unsigned i, bool null) {
    const ISC_SHORT n = null ? -1 : 0;
    std::memcpy(&buf[nullOffset[i]], &n, sizeof n);
  }
  template <class T>
  T Get(unsigned i, unsigned at = 0) const {
    T v;
    std::memcpy(&v, &buf[offset[i] + at], sizeof v);
    return v;
  }
  template <class T>
  void Put(unsigned i, T v, unsigned at = 0) {
    std::memcpy(&buf[offset[i] + at], &v, sizeof v);
  }
};

// Firebird on a server through the client library's own interfaces. One attachment per
// server thread, the queries prepared once, and one read-only read-committed transaction
// kept open for every call: it sees each commit as it is made and holds no old versions back,
// so a call is the execution and its fetch.
class FirebirdStore final : public Store {
public:
  FirebirdStore(const DatabaseSettings& settings, StoreShared& shared)
      : m_settings(settings), m_shared(shared), m_status(master()->getStatus()), m_st(m_status) {
    if (m_settings.path.trimmed().isEmpty())
      throw StoreError(openFailure("caminho do arquivo não informado"));
    open();
    shared.Opened(std::nullopt);
  }

  ~FirebirdStore() override {
    close();
    m_status->dispose();
  }

  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
    const QueryText& text = TextOf(q);
    // The engine refuses such a text ("string right truncation"); it cannot be in the column.
    if (!FitsColumns(text, params)) return;
    // An attachment opened by an earlier call may have been lost since (the server restarted,
    // the database was shut down): a call that fails on it before a row was written is run
    // once more on a new attachment. The queries only read, so running one again is harmless.
    for (bool retried = false;; retried = true) {
      const bool fresh = !m_attachment;
      if (fresh) open();  // a failure earlier dropped the connection
      Statement& s = m_statements[static_cast<std::size_t>(q)];
      Firebird::IResultSet* rows = nullptr;
      std::size_t count = 0;
      try {
        bind(s.in, params);
        rows = s.statement->openCursor(&m_st, m_transaction, s.in.meta, s.in.buf.data(), s.out.meta,
                                       0);
        while (count < maxRows &&
               rows->fetchNext(&m_st, s.out.buf.data()) == Firebird::IStatus::RESULT_OK) {
          ++count;
          write(text, s.out, out);
        }
        rows->close(&m_st);
        return;
      } catch (const Firebird::FbException& e) {
        const std::string detail = textOf(e.getStatus());
        if (rows) rows->release();
        close();
        if (!fresh && !retried && count == 0) {
          m_shared.Log("a conexão com o banco de dados se perdeu (" + detail +
                       "); a chamada é feita de novo numa conexão nova");
          continue;
        }
        throw StoreError("não foi possível executar uma consulta: " + detail);
      } catch (...) {
        // A text that is not UTF-8: the cursor is closed, the connection kept.
        if (rows) quietly([&](Firebird::CheckStatusWrapper* st) { rows->close(st); }, rows);
        throw;
      }
    }
  }

  std::string Unreachable() override {
    if (m_attachment) {
      try {
        m_attachment->ping(&m_st);
        return {};
      } catch (const Firebird::FbException&) {
        close();  // lost: a new attachment tells whether the database is there
      }
    }
    try {
      open();
      return {};
    } catch (const StoreError& e) {
      return e.what();
    }
  }

private:
  struct Statement {
    Firebird::IStatement* statement = nullptr;
    Message in, out;
  };

  std::string openFailure(const std::string& why) const {
    return "Não foi possível abrir o banco de dados " + m_settings.Describe().toStdString() + ": " +
           why + ".";
  }

  void open() {
    Firebird::IXpbBuilder* dpb = nullptr;
    try {
      Firebird::IUtil* util = master()->getUtilInterface();
      dpb = util->getXpbBuilder(&m_st, Firebird::IXpbBuilder::DPB, nullptr, 0);
      dpb->insertString(&m_st, isc_dpb_user_name, m_settings.FirebirdUser().toStdString().c_str());
      {
        std::string password = m_settings.ResolvedPassword().toStdString();
        dpb->insertString(&m_st, isc_dpb_password, password.c_str());
        std::fill(password.begin(), password.end(), '\0');
      }
      dpb->insertString(&m_st, isc_dpb_lc_ctype, "UTF8");
      // [database] role: a plain name, checked when the settings were read.
      if (!m_settings.role.isEmpty())
        dpb->insertString(&m_st, isc_dpb_sql_role_name, m_settings.role.toStdString().c_str());
      std::string where = m_settings.host.toStdString();
      if (m_settings.port > 0) where += "/" + std::to_string(m_settings.port);
      where += ":" + m_settings.path.toStdString();
      m_provider = master()->getDispatcher();
      m_attachment = m_provider->attachDatabase(&m_st, where.c_str(), dpb->getBufferLength(&m_st),
                                                dpb->getBuffer(&m_st));
      dpb->dispose();
      dpb = nullptr;
    } catch (const Firebird::FbException& e) {
      const std::string why = textOf(e.getStatus());
      if (dpb) dpb->dispose();
      close();
      throw StoreError(openFailure(why));
    }
    try {
      static const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                           isc_tpb_rec_version};
      m_transaction = m_attachment->startTransaction(&m_st, sizeof kTpb, kTpb);
      // Preparing every query at once also proves that the tables are there.
      for (std::size_t i = 0; i < kQueryCount; ++i) {
        Statement& s = m_statements[i];
        s.statement =
            m_attachment->prepare(&m_st, m_transaction, 0, TextOf(static_cast<Query>(i)).sql,
                                  SQL_DIALECT_V6, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        s.in.Describe(m_st, s.statement->getInputMetadata(&m_st));
        s.out.Describe(m_st, s.statement->getOutputMetadata(&m_st));
      }
    } catch (const Firebird::FbException& e) {
      const std::string detail = textOf(e.getStatus());
      close();
      throw StoreError("não foi possível preparar as consultas: " + detail);
    }
  }

  // Calls done with an interface that may be unusable (its connection lost): on a failure
  // the interface is let go without the engine.
  template <class Call, class Interface>
  void quietly(Call call, Interface* i) {
    Firebird::CheckStatusWrapper st(m_status);
    call(&st);
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) i->release();
  }

  void close() {
    for (Statement& s : m_statements) {
      s.in.Release();
      s.out.Release();
      if (s.statement)
        quietly([&](Firebird::CheckStatusWrapper* st) { s.statement->free(st); }, s.statement);
      s.statement = nullptr;
    }
    if (m_transaction)
      quietly([&](Firebird::CheckStatusWrapper* st) { m_transaction->commit(st); }, m_transaction);
    m_transaction = nullptr;
    if (m_attachment)
      quietly([&](Firebird::CheckStatusWrapper* st) { m_attachment->detach(st); }, m_attachment);
    m_attachment = nullptr;
    if (m_provider) m_provider->release();
    m_provider = nullptr;
  }

  void bind(Message& in, std::initializer_list<QueryParam> params) {
    unsigned i = 0;
    for (const QueryParam& p : params) {
      if (i >= in.type.size()) break;
      in.SetNull(i, false);
      if (p.isDay) {
        if (in.type[i] != SQL_TYPE_DATE) throw StoreError("a date parameter is not a DATE");
        in.Put(i, static_cast<ISC_DATE>(p.day + kOleDayZero));
      } else {
        if (in.type[i] != SQL_VARYING) throw StoreError("a text parameter is not a VARCHAR");
        // Blanks at the end compare equal to none; what is left fits (FitsColumns).
        std::string_view t = p.text;
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        if (t.size() > in.length[i]) throw StoreError("a text parameter is longer than its column");
        in.Put(i, static_cast<ISC_USHORT>(t.size()));
        if (!t.empty()) std::memcpy(&in.buf[in.offset[i] + sizeof(ISC_USHORT)], t.data(), t.size());
      }
      ++i;
    }
  }

  static void write(const QueryText& text, const Message& m, PacketWriter& out) {
    out.BeginRow();
    unsigned i = 0;
    for (ColumnType type : text.columns) {
      if (m.IsNull(i)) {
        out.Null();
        ++i;
        continue;
      }
      const char* data = reinterpret_cast<const char*>(&m.buf[m.offset[i]]);
      std::string_view s;
      switch (m.type[i]) {
        case SQL_VARYING:
          s = std::string_view(data + sizeof(ISC_USHORT), m.Get<ISC_USHORT>(i));
          break;
        case SQL_TEXT:
          s = std::string_view(data, m.length[i]);
          break;
        case SQL_TYPE_DATE:
          if (type != ColumnType::Date) throw StoreError("a text column holds a date");
          out.Date(static_cast<double>(m.Get<ISC_DATE>(i) - kOleDayZero));
          ++i;
          continue;
        case SQL_TIMESTAMP: {
          if (type != ColumnType::Date) throw StoreError("a text column holds a date");
          const auto ts = m.Get<ISC_TIMESTAMP>(i);
          const double day = static_cast<double>(ts.timestamp_date - kOleDayZero);
          // Whole milliseconds, as a date and time of Qt keeps them.
          const double frac = static_cast<double>(ts.timestamp_time / 10) / 86400000.0;
          out.Date(day < 0 ? day - frac : day + frac);
          ++i;
          continue;
        }
        default:
          throw StoreError("a column is of a type the server does not read");
      }
      if (type == ColumnType::Text) {
        out.Text(s);
      } else if (const auto ole = OleFromIsoText(s)) {
        out.Date(*ole);
      } else {
        throw StoreError("a date column holds a value that is not a date");
      }
      ++i;
    }
    out.EndRow();
  }

  DatabaseSettings m_settings;
  StoreShared& m_shared;
  Firebird::IStatus* m_status;
  Firebird::ThrowStatusWrapper m_st;
  Firebird::IProvider* m_provider = nullptr;
  Firebird::IAttachment* m_attachment = nullptr;
  Firebird::ITransaction* m_transaction = nullptr;
  std::array<Statement, kQueryCount> m_statements;
};

}  // namespace

bool FirebirdClientAvailable() {
  return master() != nullptr;
}

std::unique_ptr<Store> OpenFirebirdStore(const DatabaseSettings& settings, StoreShared& shared) {
  return std::make_unique<FirebirdStore>(settings, shared);
}

}  // namespace appserver
