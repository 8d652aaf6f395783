#include "appserver/store.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/sqlengine.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <array>
#include <cstdlib>
#include <optional>

namespace appserver {

namespace {

constexpr std::size_t kQueryCount = 5;

int dbmsOf(const QSqlDatabase& db) {
  return EngineOfConnection(db).dbmsType;
}

double oleOf(const QDate& d) {
  return static_cast<double>(OleDayFromCivil(
      {d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())}));
}

// Firebird (embedded or on a server) and the ODBC drivers of the customer sites. The
// connection belongs to the thread that opened it, as Qt SQL requires.
class QtSqlStore final : public FileStore {
public:
  QtSqlStore(const DatabaseSettings& settings, const std::string& name, StoreShared& shared)
      : FileStore(shared), m_settings(settings), m_name(QString::fromStdString(name)) {
    // The embedded engine opens a file here; a server's path is the server's own.
    if (settings.engine == DatabaseSettings::Engine::Firebird && settings.host.isEmpty())
      m_path = settings.path.toStdString();
    open();
    m_shared.Opened(m_file);
  }

  ~QtSqlStore() override { close(); }

  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
    const QueryText& text = TextOf(q);
    // The engine refuses such a text ("string right truncation"); it cannot be in the column.
    if (!FitsColumns(text, params)) return;
    RefreshWhenDue();
    if (!m_db.isOpen()) open();  // a failure earlier dropped the connection
    QSqlQuery& query = *m_queries[static_cast<std::size_t>(q)];
    int index = 0;
    for (const QueryParam& p : params) {
      if (p.isDay) {
        const CivilDate c = CivilFromOleDay(p.day);
        const QDate day(c.year, static_cast<int>(c.month), static_cast<int>(c.day));
        query.bindValue(index++, SqlBindValue(day, SqlType::Date, dbmsOf(m_db)));
      } else {
        query.bindValue(index++,
                        QString::fromUtf8(p.text.data(), static_cast<qsizetype>(p.text.size())));
      }
    }
    if (!query.exec()) failed(query.lastError(), "não foi possível executar uma consulta");

    std::size_t rows = 0;
    while (rows < maxRows && query.next()) {
      ++rows;
      out.BeginRow();
      int col = 0;
      for (ColumnType type : text.columns) {
        const QVariant v = query.value(col++);
        if (v.isNull()) {
          out.Null();
        } else if (type == ColumnType::Text) {
          const QByteArray utf8 = v.toString().toUtf8();
          out.Text(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        } else {
          out.Date(dateOf(v));
        }
      }
      out.EndRow();
    }
    if (query.lastError().isValid())
      failed(query.lastError(), "não foi possível ler o resultado de uma consulta");
    query.finish();
  }

  void Close() override { close(); }

private:
  void open() {
    if (!m_path.empty()) {
      m_file = FileIdOf(m_path);
      // The engine would hand this connection the old database while another holds it.
      if (m_shared.OtherFileAttached(m_file))
        throw StoreBusy("the replaced database file is still open on another connection");
    }
    try {
      m_db = OpenNamedConnection(m_name, m_settings);
    } catch (const Exception& e) {
      throw StoreError(e.Message().toStdString());
    }
    if (!m_path.empty()) {
      m_shared.Attach(m_file);
      m_attached = true;
    }
    for (std::size_t i = 0; i < kQueryCount; ++i) {
      m_queries[i].emplace(m_db);
      m_queries[i]->setForwardOnly(true);
      if (!m_queries[i]->prepare(QString::fromLatin1(TextOf(static_cast<Query>(i)).sql)))
        failed(m_queries[i]->lastError(), "não foi possível preparar as consultas");
    }
  }

  void close() {
    if (m_attached) m_shared.Detach(m_file);
    m_attached = false;
    for (auto& q : m_queries) q.reset();
    if (m_db.isValid()) m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
  }

  // The connection is dropped so that the next call opens it anew (a server restarted).
  [[noreturn]] void failed(const QSqlError& error, const char* what) {
    const QString detail = error.text();
    close();
    throw StoreError(std::string(what) + ": " + detail.toStdString());
  }

  double dateOf(const QVariant& v) {
    switch (v.metaType().id()) {
      case QMetaType::QDate:
        return oleOf(v.toDate());
      case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        const double day = oleOf(dt.date());
        const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
        return day < 0 ? day - frac : day + frac;
      }
      default: {
        const QByteArray text = v.toString().toUtf8();
        if (const auto ole = OleFromIsoText(std::string_view(text.constData(), text.size())))
          return *ole;
        throw StoreError("a date column holds a value that is not a date");
      }
    }
  }

  DatabaseSettings m_settings;
  QString m_name;
  bool m_attached = false;  // counted in m_shared as holding m_file
  QSqlDatabase m_db;
  std::array<std::optional<QSqlQuery>, kQueryCount> m_queries;
};

}  // namespace

std::unique_ptr<Store> OpenQtSqlStore(const DatabaseSettings& settings, const std::string& name,
                                      StoreShared& shared) {
  return std::make_unique<QtSqlStore>(settings, name, shared);
}

}  // namespace appserver

namespace appserver {

std::unique_ptr<Store> OpenStore(const DatabaseSettings& settings, const std::string& name,
                                 StoreShared& shared) {
  if (settings.engine == DatabaseSettings::Engine::SQLite)
    return OpenSqliteStore(settings.path.toStdString(), shared);
  if (settings.engine == DatabaseSettings::Engine::Firebird && !settings.host.isEmpty()) {
    // Qt's InterBase driver reads in a read-write snapshot transaction per statement, kept
    // while the statement is: a server on it keeps serving what the database held at its
    // first call, and holds write transactions open.
    if (std::getenv("LRC_APPSERVER_QTSQL"))
      throw StoreError(
          "LRC_APPSERVER_QTSQL não serve um servidor Firebird: pelo Qt SQL o servidor de "
          "aplicação não veria o que outros gravam. Retire a variável do ambiente do serviço.");
    if (!FirebirdClientAvailable())
      throw StoreError(
          "a biblioteca cliente do Firebird (libfbclient.so.2) não pôde ser carregada; "
          "instale o pacote libfbclient2.");
    return OpenFirebirdStore(settings, shared);
  }
  return OpenQtSqlStore(settings, name, shared);
}

}  // namespace appserver
