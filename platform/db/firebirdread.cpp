/*
 * Reads a Firebird database through the client library's object interface, always inside a
 * read-only, read committed transaction. One path opens an attachment per query, checks that the
 * text is a select, binds the values, fetches the first row at once and then steps row by row,
 * converting a column when it is asked for. The other keeps a prepared statement that can be run
 * many times over an attachment and transaction shared by the statements of one Qt connection.
 * Both rest on Native, which owns or borrows the engine's handles and holds the message buffers
 * that rows are decoded from.
 */
#include "platform/db/firebirdread.h"

#include "platform/base/exceptions.h"
#include "platform/db/firebirdsignals.h"
#include "platform/db/readonlysql.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <firebird/Interface.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace {

// The client library is loaded at the first Firebird report, so a desktop without it still
// reads SQLite; everything else is reached through its master interface.
Firebird::IMaster* master() {
  // The lambda runs once per process, even when several threads arrive together, and its answer is
  // kept: after a failed load, later calls return null without trying again.
  static Firebird::IMaster* const m = [] {
    // This is the load that ShareEmbeddedFirebird must come before, since FIREBIRD is read then.
    // The handle is not closed on success, so the library stays in the process and the interface
    // pointer stays valid.
    void* lib = ::dlopen("libfbclient.so.2", RTLD_NOW);
    if (!lib) return static_cast<Firebird::IMaster*>(nullptr);
    using Get = Firebird::IMaster* (*)();
    const auto get = reinterpret_cast<Get>(::dlsym(lib, "fb_get_master_interface"));
    return get ? get() : nullptr;
  }();
  return m;
}

// The buffer starts zeroed and a longer message is cut to fit it. simplified() then folds the
// engine's line breaks into single spaces, so the text can end a one-line error message.
QString textOf(Firebird::IStatus* status) {
  std::array<char, 1024> buf{};
  master()->getUtilInterface()->formatStatus(buf.data(), unsigned(buf.size()), status);
  return QString::fromUtf8(buf.data()).simplified();
}

// The engine refused a write: the transaction is read-only (a procedure selected from that
// would change data, a trigger, a sequence).
bool writeRefused(Firebird::IStatus* status) {
  const ISC_STATUS* v = status->getErrors();
  // The vector is a run of tag and value entries. A counted string takes three (tag, length,
  // pointer) and the other tags two, so a wrong step would read a value as a tag and could miss
  // isc_arg_end.
  for (std::size_t i = 0; v[i] != isc_arg_end;) {
    if (v[i] == isc_arg_cstring) {
      i += 3;
      continue;
    }
    // Every error code in the vector is looked at, not just the first, because the refusal may
    // stand below a more general error.
    if (v[i] == isc_arg_gds && (v[i + 1] == isc_read_only_trans || v[i + 1] == isc_read_only_field))
      return true;
    i += 2;
  }
  return false;
}

// Goes with the text parameters, whose bytes come from toUtf8(); parameters of other types are
// declared with character set 0.
constexpr unsigned kUtf8 = 4;

// Read-only, read committed, no waiting on locks.
const unsigned char kReadTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                  isc_tpb_rec_version, isc_tpb_nowait};

// What is needed to decode one output column, copied from the metadata once so that reading a row
// asks the library nothing about its layout. The offsets count bytes into outBuf, and type has its
// nullable bit already removed.
struct Column {
  unsigned type = 0, subType = 0, length = 0, offset = 0, nullOffset = 0;
  int scale = 0;
};

}  // namespace

// The engine handles of one query. Fields are set as soon as a handle exists, so when a later step
// throws, the destructor still frees what was obtained. It calls master() without a check: whoever
// creates one must first have made sure that it is not null.
struct FirebirdReadCursor::Native {
  // Declared before st, which wraps it; members are initialised in order of declaration. Calls
  // made with st throw FbException on an error.
  Firebird::IStatus* status = master()->getStatus();
  Firebird::ThrowStatusWrapper st{status};
  Firebird::IProvider* provider = nullptr;
  Firebird::IAttachment* attachment = nullptr;
  Firebird::ITransaction* transaction = nullptr;
  Firebird::IStatement* statement = nullptr;
  Firebird::IResultSet* rows = nullptr;
  Firebird::IMessageMetadata* in = nullptr;
  Firebird::IMessageMetadata* out = nullptr;
  // inBuf holds one set of parameters and outBuf one row, so each fetch overwrites the row before
  // it.
  std::vector<unsigned char> inBuf, outBuf;
  std::vector<Column> columns;
  int first = -1;  // the first row, fetched at the start: 1 there, 0 none; -1 taken

  // Handles go in the reverse order of their dependence: cursor, statement, transaction,
  // attachment, provider. The quiet wrapper records errors instead of throwing, as an exception
  // leaving a destructor would end the program. A null handle is skipped, which is how
  // FirebirdStatement keeps its borrowed attachment and transaction out of this.
  ~Native() {
    // Nothing was written: the transaction ends by rolling back.
    Firebird::CheckStatusWrapper quiet(status);
    if (rows) rows->close(&quiet);
    if (statement) statement->free(&quiet);
    if (in) in->release();
    if (out) out->release();
    if (transaction) transaction->rollback(&quiet);
    if (attachment) attachment->detach(&quiet);
    if (provider) provider->release();
    status->dispose();
  }

  void Attach(const QSqlDatabase& db) {
    // Stored before the attach is tried, so that the destructor releases it if the attach throws.
    provider = master()->getDispatcher();
    attachment = AttachTo(db, st, provider);
    transaction = attachment->startTransaction(&st, sizeof kReadTpb, kReadTpb);
  }

  // Static because the shared attachment of FirebirdStatement is opened through it too, without a
  // Native. The caller owns the attachment returned.
  static Firebird::IAttachment* AttachTo(const QSqlDatabase& db, Firebird::ThrowStatusWrapper& st,
                                         Firebird::IProvider* provider) {
    Firebird::IUtil* util = master()->getUtilInterface();
    Firebird::IXpbBuilder* dpb = util->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    // Disposes of the parameter block on the way out, whether the attach returns or throws.
    struct Dispose {
      Firebird::IXpbBuilder* b;
      ~Dispose() { b->dispose(); }
    } disposeDpb{dpb};
    dpb->insertString(&st, isc_dpb_user_name, db.userName().toUtf8().constData());
    {
      QByteArray password = db.password().toUtf8();
      // With an empty password the block carries no password entry at all, rather than an empty
      // one.
      if (!password.isEmpty()) dpb->insertString(&st, isc_dpb_password, password.constData());
      password.fill('\0');
    }
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    // The SQL role of the connection's options (a plain name, checked with the settings): a
    // desktop user's grants come through it.
    for (const QString& option : db.connectOptions().split(QLatin1Char(';'), Qt::SkipEmptyParts))
      if (option.startsWith(QLatin1String("ISC_DPB_SQL_ROLE_NAME="), Qt::CaseInsensitive))
        dpb->insertString(&st, isc_dpb_sql_role_name,
                          option.section(QLatin1Char('='), 1).trimmed().toUtf8().constData());
    // No host: the library opens the file with its embedded engine.
    QByteArray where;
    // Builds host/port:database. Host srv, port 3051 and database /data/a.fdb give
    // srv/3051:/data/a.fdb; with no positive port the result is srv:/data/a.fdb and the client
    // picks its default port.
    if (!db.hostName().isEmpty()) {
      where = db.hostName().toUtf8();
      if (db.port() > 0) where += '/' + QByteArray::number(db.port());
      where += ':';
    }
    where += db.databaseName().toUtf8();
    // Lives until the return expression has been evaluated, so it spans the attach call.
    const FirebirdAttachGuard keepSignals;
    return provider->attachDatabase(&st, where.constData(), dpb->getBufferLength(&st),
                                    dpb->getBuffer(&st));
  }

  void Bind(const std::vector<QVariant>& values) {
    // A statement run again gets fresh metadata for each set of values. The pointer is cleared
    // before BindValues, which may throw: left as it was, the destructor would release the old
    // metadata a second time.
    if (in) in->release();
    in = nullptr;
    BindValues(values);
  }

  // Describes each parameter by the type of the value given, not by the type the statement
  // expects, and leaves the conversion to the engine. It takes two passes: the first declares
  // types and lengths, the second writes the values, because the offsets in the message are known
  // only once the metadata is built.
  void BindValues(const std::vector<QVariant>& values) {
    Firebird::IMessageMetadata* described = statement->getInputMetadata(&st);
    const unsigned count = described->getCount(&st);
    Firebird::IMetadataBuilder* b = described->getBuilder(&st);
    described->release();
    struct Release {
      Firebird::IMetadataBuilder* b;
      ~Release() { b->release(); }
    } releaseBuilder{b};
    // Checked before either loop, since both use the same index for the values and for the
    // statement's parameters.
    if (count != values.size())
      throw EDatabaseError(
          QStringLiteral("A consulta do relatório tem %1 parâmetro(s), mas recebeu %2.")
              .arg(count)
              .arg(values.size()));
    // Keeps the UTF-8 bytes from the first pass, which measures them, for the second, which copies
    // them.
    std::vector<QByteArray> texts(values.size());
    for (unsigned i = 0; i < values.size(); ++i) {
      const QVariant& v = values[i];
      unsigned type = SQL_VARYING, length = 0, charset = 0;
      switch (v.metaType().id()) {
        case QMetaType::QDate:
          type = SQL_TYPE_DATE, length = sizeof(ISC_DATE);
          break;
        case QMetaType::QDateTime:
          type = SQL_TIMESTAMP, length = sizeof(ISC_TIMESTAMP);
          break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
          type = SQL_INT64, length = sizeof(ISC_INT64);
          break;
        case QMetaType::Double:
          type = SQL_DOUBLE, length = sizeof(double);
          break;
        case QMetaType::Bool:
          type = SQL_BOOLEAN, length = 1;
          break;
        default:
          texts[i] = v.toString().toUtf8();
          // The length is in bytes, not characters: "ação" has four characters but is declared
          // with 6. An empty text is declared with 1, so the declared length is never zero, while
          // its actual length is written as 0 below.
          length = unsigned(std::max<qsizetype>(1, texts[i].size()));
          charset = kUtf8;
          break;
      }
      b->setType(&st, i, type + 1);  // + 1: it may be NULL
      b->setSubType(&st, i, 0);
      b->setLength(&st, i, length);
      b->setScale(&st, i, 0);
      b->setCharSet(&st, i, charset);
    }
    in = b->getMetadata(&st);
    // Sized from the finished metadata and zeroed, so the data area of a NULL parameter holds
    // zeros.
    inBuf.assign(in->getMessageLength(&st), 0);
    Firebird::IUtil* util = master()->getUtilInterface();
    for (unsigned i = 0; i < values.size(); ++i) {
      const QVariant& v = values[i];
      unsigned char* at = inBuf.data() + in->getOffset(&st, i);
      // Each parameter has a separate two-byte indicator, where -1 means NULL and 0 means a value
      // is present. The memcpy here and below avoids relying on how an offset is aligned.
      const ISC_SHORT null = v.isNull() ? -1 : 0;
      std::memcpy(inBuf.data() + in->getNullOffset(&st, i), &null, sizeof null);
      if (v.isNull()) continue;
      // Reads back the type declared in the first pass. The lowest bit only says that NULL is
      // allowed, so SQL_VARYING, 448, comes back as 449 and is masked to 448 again.
      switch (in->getType(&st, i) & ~1u) {
        case SQL_TYPE_DATE: {
          const QDate d = v.toDate();
          const ISC_DATE x =
              util->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
          std::memcpy(at, &x, sizeof x);
          break;
        }
        case SQL_TIMESTAMP: {
          const QDateTime dt = v.toDateTime();
          ISC_TIMESTAMP x;
          x.timestamp_date = util->encodeDate(
              unsigned(dt.date().year()), unsigned(dt.date().month()), unsigned(dt.date().day()));
          // Firebird counts fractions of a second in ten-thousandths, so 250 ms is passed as 2500.
          x.timestamp_time =
              util->encodeTime(unsigned(dt.time().hour()), unsigned(dt.time().minute()),
                               unsigned(dt.time().second()), unsigned(dt.time().msec()) * 10);
          std::memcpy(at, &x, sizeof x);
          break;
        }
        case SQL_INT64: {
          const ISC_INT64 x = v.toLongLong();
          std::memcpy(at, &x, sizeof x);
          break;
        }
        case SQL_DOUBLE: {
          const double x = v.toDouble();
          std::memcpy(at, &x, sizeof x);
          break;
        }
        case SQL_BOOLEAN:
          *at = v.toBool() ? 1 : 0;
          break;
        default: {
          // A varying text is a two-byte length followed by the bytes, with no terminator: "ação"
          // is written as the number 6 and then its 6 bytes.
          const ISC_USHORT n = ISC_USHORT(texts[i].size());
          std::memcpy(at, &n, sizeof n);
          std::memcpy(at + sizeof n, texts[i].constData(), n);
          break;
        }
      }
    }
  }

  // Fills columns, appends the column aliases to names and sizes outBuf for one row. It needs a
  // prepared statement, and must come before openCursor, which is given out, and before any fetch
  // into outBuf.
  void DescribeOut(QStringList& names) {
    out = statement->getOutputMetadata(&st);
    const unsigned n = out->getCount(&st);
    columns.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      Column& c = columns[i];
      // Removes the nullable bit, so that the switches on type need one case per type; NULL itself
      // is read from the indicator at nullOffset.
      c.type = out->getType(&st, i) & ~1u;
      c.subType = unsigned(out->getSubType(&st, i));
      c.length = out->getLength(&st, i);
      c.offset = out->getOffset(&st, i);
      c.nullOffset = out->getNullOffset(&st, i);
      c.scale = out->getScale(&st, i);
      names << QString::fromUtf8(out->getAlias(&st, i));
    }
    outBuf.assign(out->getMessageLength(&st), 0);
  }

  // Copies a value out of the current row. Nothing checks T against the column, so the caller must
  // choose it by c.type.
  template <class T>
  T get(const Column& c) const {
    T v;
    std::memcpy(&v, outBuf.data() + c.offset, sizeof v);
    return v;
  }

  // The engine stores a decimal as a whole number with a negative power of ten as its scale: 12345
  // with scale -2 becomes 123.45. Any scale other than 0 gives a double, and whole matters only
  // for columns without one.
  QVariant scaled(qint64 v, const Column& c, QMetaType::Type whole) const {
    if (c.scale == 0) return whole == QMetaType::Int ? QVariant(int(v)) : QVariant(qlonglong(v));
    return double(v) * std::pow(10.0, c.scale);
  }

  // The row holds just an identifier; the content is read here, through the transaction that
  // produced the row, which must still be open.
  QByteArray blob(const Column& c) {
    ISC_QUAD id = get<ISC_QUAD>(c);
    Firebird::IBlob* b = attachment->openBlob(&st, transaction, &id, 0, nullptr);
    QByteArray bytes;
    std::array<char, 16384> chunk{};
    for (;;) {
      unsigned got = 0;
      const int rc = b->getSegment(&st, unsigned(chunk.size()), chunk.data(), &got);
      // The other results both carry data: a full segment, or part of one longer than the chunk. A
      // single segment of 40000 bytes arrives as 16384, 16384 and 7232, and the pieces are joined
      // without separators.
      if (rc == Firebird::IStatus::RESULT_NO_DATA) break;
      bytes.append(chunk.data(), qsizetype(got));
    }
    b->close(&st);
    return bytes;
  }

  // Decodes one column of the row now in outBuf. A NULL gives a null QVariant that still has the
  // column's type, so callers can tell a missing date from a missing text; a column type not
  // listed gives an invalid QVariant.
  QVariant Value(const Column& c) {
    ISC_SHORT null;
    std::memcpy(&null, outBuf.data() + c.nullOffset, sizeof null);
    Firebird::IUtil* util = master()->getUtilInterface();
    const char* at = reinterpret_cast<const char*>(outBuf.data() + c.offset);
    switch (c.type) {
      case SQL_TEXT:
        if (null) return QVariant(QMetaType(QMetaType::QString));
        // Takes the full declared length, so the blanks that pad a fixed-length text stay in the
        // result.
        return QString::fromUtf8(at, qsizetype(c.length));
      case SQL_VARYING: {
        if (null) return QVariant(QMetaType(QMetaType::QString));
        ISC_USHORT n;
        std::memcpy(&n, at, sizeof n);
        return QString::fromUtf8(at + sizeof n, qsizetype(n));
      }
      case SQL_SHORT:
        // The type of the null follows scaled(), which returns a double as soon as the column has
        // a scale.
        if (null) return QVariant(QMetaType(c.scale ? QMetaType::Double : QMetaType::Int));
        return scaled(get<ISC_SHORT>(c), c, QMetaType::Int);
      case SQL_LONG:
        if (null) return QVariant(QMetaType(c.scale ? QMetaType::Double : QMetaType::Int));
        return scaled(get<ISC_LONG>(c), c, QMetaType::Int);
      case SQL_INT64:
        if (null) return QVariant(QMetaType(c.scale ? QMetaType::Double : QMetaType::LongLong));
        return scaled(get<ISC_INT64>(c), c, QMetaType::LongLong);
      case SQL_FLOAT:
        if (null) return QVariant(QMetaType(QMetaType::Double));
        return double(get<float>(c));
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        if (null) return QVariant(QMetaType(QMetaType::Double));
        return get<double>(c);
      case SQL_BOOLEAN:
        if (null) return QVariant(QMetaType(QMetaType::Bool));
        return *at != 0;
      case SQL_TYPE_DATE: {
        if (null) return QVariant(QMetaType(QMetaType::QDate));
        unsigned y, m, d;
        util->decodeDate(get<ISC_DATE>(c), &y, &m, &d);
        return QDate(int(y), int(m), int(d));
      }
      case SQL_TYPE_TIME: {
        if (null) return QVariant(QMetaType(QMetaType::QTime));
        unsigned h, mi, s, f;
        util->decodeTime(get<ISC_TIME>(c), &h, &mi, &s, &f);
        // Ten-thousandths of a second back to milliseconds: 2500 becomes 250, and a remainder
        // below one millisecond is dropped.
        return QTime(int(h), int(mi), int(s), int(f / 10));
      }
      case SQL_TIMESTAMP: {
        if (null) return QVariant(QMetaType(QMetaType::QDateTime));
        const ISC_TIMESTAMP t = get<ISC_TIMESTAMP>(c);
        unsigned y, m, d, h, mi, s, f;
        util->decodeDate(t.timestamp_date, &y, &m, &d);
        util->decodeTime(t.timestamp_time, &h, &mi, &s, &f);
        return QDateTime(QDate(int(y), int(m), int(d)),
                         QTime(int(h), int(mi), int(s), int(f / 10)));
      }
      case SQL_BLOB:
        if (null)
          return QVariant(QMetaType(c.subType == 1 ? QMetaType::QString : QMetaType::QByteArray));
        if (c.subType == 1) return QString::fromUtf8(blob(c));
        return blob(c);
      default:
        return QVariant();
    }
  }
};

// Even this question loads the client library when it is not loaded yet, so FIREBIRD must be
// settled before it is asked.
bool FirebirdReadCursor::Available() {
  return master() != nullptr;
}

// Opens, prepares and starts the query in three steps, each with its own error message. If one
// throws, this object's destructor does not run but m_native's does, and that closes whatever had
// been opened.
FirebirdReadCursor::FirebirdReadCursor(const QSqlDatabase& db, const QString& text,
                                       const std::vector<QVariant>& values)
    : m_text(text) {
  if (!master())
    throw EDatabaseError(
        QStringLiteral("A biblioteca cliente do Firebird (libfbclient.so.2) não foi encontrada."));
  m_native = std::make_unique<Native>();
  Native& n = *m_native;
  try {
    n.Attach(db);
  } catch (const Firebird::FbException& e) {
    throw EDatabaseError(QStringLiteral("O banco de dados do relatório não pôde ser aberto: %1")
                             .arg(textOf(e.getStatus())));
  }
  try {
    const QByteArray sql = text.toUtf8();
    n.statement = n.attachment->prepare(&n.st, n.transaction, unsigned(sql.size()), sql.constData(),
                                        3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  } catch (const Firebird::FbException& e) {
    // A refused write is told apart from other failures with EStatementRefused. The same test
    // stands wherever this class can meet one: at prepare, at start and at later fetches.
    if (writeRefused(e.getStatus())) throw EStatementRefused(text);
    throw EDatabaseError(QStringLiteral("A consulta do relatório não pôde ser preparada: %1")
                             .arg(textOf(e.getStatus())));
  }
  try {
    // Only a select runs: a procedure executed, a block, a select that locks its rows and
    // every statement that writes are refused before they start.
    if (n.statement->getType(&n.st) != isc_info_sql_stmt_select) throw EStatementRefused(text);
    // Parameters and output description both come before openCursor, which takes the two metadata
    // objects and the parameter buffer.
    n.Bind(values);
    n.DescribeOut(m_columns);
    n.rows = n.statement->openCursor(&n.st, n.transaction, n.in, n.inBuf.data(), n.out, 0);
    // The first row is fetched here: a procedure selected from runs up to its first row
    // then, so one that would write is refused before any row is used.
    n.first = n.rows->fetchNext(&n.st, n.outBuf.data()) == Firebird::IStatus::RESULT_OK ? 1 : 0;
  } catch (const Firebird::FbException& e) {
    if (writeRefused(e.getStatus())) throw EStatementRefused(text);
    throw EDatabaseError(
        QStringLiteral("A consulta do relatório falhou: %1").arg(textOf(e.getStatus())));
  }
}

// Defaulted here, where Native is a complete type and can be deleted.
FirebirdReadCursor::~FirebirdReadCursor() = default;

// Prepares the text without opening a cursor, so the query is not run. The attachment is its own
// and is closed when n goes out of scope.
QString FirebirdReadCursor::Plan(const QSqlDatabase& db, const QString& text) {
  if (!master())
    throw EDatabaseError(
        QStringLiteral("A biblioteca cliente do Firebird (libfbclient.so.2) não foi encontrada."));
  Native n;
  try {
    n.Attach(db);
    const QByteArray sql = text.toUtf8();
    n.statement =
        n.attachment->prepare(&n.st, n.transaction, unsigned(sql.size()), sql.constData(), 3, 0);
    const char* plan = n.statement->getPlan(&n.st, false);
    // The text is copied into the QString while the statement that supplied it still exists. A
    // null plan gives an empty string.
    return QString::fromUtf8(plan ? plan : "").simplified();
  } catch (const Firebird::FbException& e) {
    throw EDatabaseError(
        QStringLiteral("O plano da consulta não pôde ser obtido: %1").arg(textOf(e.getStatus())));
  }
}

bool FirebirdReadCursor::Next() {
  Native& n = *m_native;
  try {
    // Takes the constructor's answer once. With first at 1, this call hands out the row already in
    // outBuf and the next one, seeing -1, fetches; with 0 there is no row to hand out.
    const int first = std::exchange(n.first, -1);
    if (first == 0 || !n.rows ||
        (first < 0 && n.rows->fetchNext(&n.st, n.outBuf.data()) != Firebird::IStatus::RESULT_OK)) {
      // With the row emptied, Value and RawAt find every column out of range, so nothing of the
      // last row can be read after the end.
      m_row.clear();
      return false;
    }
    // The values are converted when they are asked for: a report reads most of them raw.
    m_row.assign(n.columns.size(), QVariant());
    // Forgets the conversions of the previous row, whose bytes the fetch has overwritten. A value
    // must therefore be asked for before the next call of Next.
    m_converted.assign(n.columns.size(), false);
    return true;
  } catch (const Firebird::FbException& e) {
    if (writeRefused(e.getStatus())) throw EStatementRefused(m_text);
    throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                             .arg(textOf(e.getStatus())));
  }
}

// Converts on the first request and answers later ones from m_row, so a blob is read from the
// database once per row. Before the first Next, after the end or for a column out of range, the
// result is an invalid QVariant.
QVariant FirebirdReadCursor::Value(int column) const {
  if (column < 0 || std::size_t(column) >= m_row.size()) return QVariant();
  const std::size_t c = std::size_t(column);
  if (!m_converted[c]) {
    try {
      m_row[c] = m_native->Value(m_native->columns[c]);
    } catch (const Firebird::FbException& e) {
      throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                               .arg(textOf(e.getStatus())));
    }
    // Set after the conversion has succeeded; when it throws, a later request tries again.
    m_converted[c] = true;
  }
  return m_row[c];
}

// Gives a column without building a QVariant. Text is a view into outBuf, not a copy, so it holds
// only until the next fetch or the end of the cursor. A NULL or a column out of range gives the
// default Raw.
FirebirdReadCursor::Raw FirebirdReadCursor::RawAt(int column) const {
  Raw r;
  if (column < 0 || std::size_t(column) >= m_row.size()) return r;
  const Native& n = *m_native;
  const Column& c = n.columns[std::size_t(column)];
  ISC_SHORT null;
  std::memcpy(&null, n.outBuf.data() + c.nullOffset, sizeof null);
  if (null) return r;
  const char* at = reinterpret_cast<const char*>(n.outBuf.data() + c.offset);
  switch (c.type) {
    case SQL_TEXT:
      r.type = Raw::Type::Text;
      r.text = std::string_view(at, c.length);
      return r;
    case SQL_VARYING: {
      ISC_USHORT length;
      std::memcpy(&length, at, sizeof length);
      r.type = Raw::Type::Text;
      r.text = std::string_view(at + sizeof length, length);
      return r;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // A decimal such as 123.45 is stored as 12345, and handing that out as an integer would be
      // wrong. It is reported as Other, as are the types not handled here, and Value gives the
      // converted result.
      if (c.scale != 0) break;
      r.type = Raw::Type::Integer;
      r.integer = c.type == SQL_SHORT  ? qint64(n.get<ISC_SHORT>(c))
                  : c.type == SQL_LONG ? qint64(n.get<ISC_LONG>(c))
                                       : qint64(n.get<ISC_INT64>(c));
      return r;
    default:
      break;
  }
  r.type = Raw::Type::Other;
  return r;
}

// ---------------------------------------------------------------------------------------

struct FirebirdStatement::Shared {
  Firebird::IStatus* status = master()->getStatus();
  Firebird::ThrowStatusWrapper st{status};
  Firebird::IProvider* provider = master()->getDispatcher();
  Firebird::IAttachment* attachment = nullptr;
  // Every prepare and run of the attachment's statements. Read-only and read committed, so
  // each run sees what others committed before it began, and the engine counts it as
  // committed from its start: kept open, it holds no record version back from garbage
  // collection and no oldest transaction still. Starting one a run would cost a write and a
  // read of the header page under SuperClassic, and two round trips on a server.
  Firebird::ITransaction* transaction = nullptr;
  // Runs when the last statement holding the attachment lets go of it. The transaction ends first
  // because it belongs to the attachment.
  ~Shared() {
    Firebird::CheckStatusWrapper quiet(status);
    if (transaction) {
      transaction->rollback(&quiet);
      // Failed (the attachment is gone): the handle is let go of all the same.
      if (quiet.getState() & Firebird::IStatus::STATE_ERRORS) transaction->release();
    }
    if (attachment) {
      // Clears what the rollback left behind, so that the test after detach sees the errors of
      // detach alone.
      quiet.init();
      attachment->detach(&quiet);
      if (quiet.getState() & Firebird::IStatus::STATE_ERRORS) attachment->release();
    }
    provider->release();
    status->dispose();
  }
};

namespace {

// The attachment of each open Qt connection, while a statement holds it.
struct SharedKey {
  QString connection, where;
  // A connection name and database opened again under another driver object do not match the older
  // entry.
  const void* driver;
  bool operator<(const SharedKey& o) const {
    return std::tie(connection, where, driver) < std::tie(o.connection, o.where, o.driver);
  }
};
// Guards the map of attachments in the constructor below. It is held during the attach as well, so
// two threads preparing on the same connection end up with one attachment instead of two.
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// The sentence of a run's failure. A server's client defers a cursor's close to the next
// call, so on an attachment the server ended that close is lost and the next run fails as
// "Attempt to reopen an open cursor": the attachment is asked whether it still lives, and one
// that does not is told by the engine's own words for it.
QString runFailure(Firebird::IAttachment* attachment, const Firebird::FbException& e) {
  const QString why = textOf(e.getStatus());
  // The ping reports into a status of its own, apart from the one that carried the failure. An
  // attachment that answers leaves lost empty and the original sentence is returned alone;
  // otherwise it follows in brackets.
  Firebird::IStatus* status = master()->getStatus();
  Firebird::CheckStatusWrapper ping(status);
  attachment->ping(&ping);
  const QString lost =
      ping.getState() & Firebird::IStatus::STATE_ERRORS ? textOf(status) : QString();
  status->dispose();
  return lost.isEmpty() ? why : lost + QStringLiteral(" (") + why + QLatin1Char(')');
}

}  // namespace

// Finds or opens the shared attachment, then prepares the statement on it. Nothing runs until
// Exec.
FirebirdStatement::FirebirdStatement(const QSqlDatabase& db, const QString& text) {
  if (!master())
    throw EDatabaseError(
        QStringLiteral("A biblioteca cliente do Firebird (libfbclient.so.2) não foi encontrada."));
  {
    // Weak pointers, so the map does not keep an attachment open: it closes with the last
    // statement that uses it.
    static std::map<SharedKey, std::weak_ptr<Shared>> attachments;
    const SharedKey key{db.connectionName(),
                        db.hostName() + QLatin1Char('/') + QString::number(db.port()) +
                            QLatin1Char(':') + db.databaseName(),
                        db.driver()};
    std::lock_guard lock(sharedMutex());
    // A key not seen before gets an empty entry here, which locks to null just as an expired one
    // does.
    m_shared = attachments[key].lock();
    if (!m_shared) {
      // Enters the map only after both the attach and the transaction have succeeded. On a failure
      // it is destroyed here and later statements try afresh.
      auto shared = std::make_shared<Shared>();
      try {
        shared->attachment = FirebirdReadCursor::Native::AttachTo(db, shared->st, shared->provider);
        shared->transaction =
            shared->attachment->startTransaction(&shared->st, sizeof kReadTpb, kReadTpb);
      } catch (const Firebird::FbException& e) {
        throw EDatabaseError(
            QStringLiteral("O banco de dados não pôde ser aberto: %1").arg(textOf(e.getStatus())));
      }
      // Sweeps entries whose attachment is gone, so the map does not grow as connections come and
      // go. The entry that the lookup made for this key is swept too and is written again below.
      for (auto it = attachments.begin(); it != attachments.end();)
        it = it->second.expired() ? attachments.erase(it) : std::next(it);
      attachments[key] = shared;
      m_shared = std::move(shared);
    }
  }
  m_native = std::make_unique<FirebirdReadCursor::Native>();
  FirebirdReadCursor::Native& n = *m_native;
  // Borrowed, both: let go of before n is.
  n.attachment = m_shared->attachment;
  n.transaction = m_shared->transaction;
  try {
    const QByteArray sql = text.toUtf8();
    n.statement = n.attachment->prepare(&n.st, n.transaction, unsigned(sql.size()), sql.constData(),
                                        3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    // Not an FbException, so it leaves through the catch-all handler, which does the same
    // clean-up.
    if (n.statement->getType(&n.st) != isc_info_sql_stmt_select)
      throw EDatabaseError(QStringLiteral("o comando não é uma consulta"));
    n.DescribeOut(m_columns);
  } catch (const Firebird::FbException& e) {
    const QString why = textOf(e.getStatus());
    Reset();
    // The destructor of this class does not run when the constructor throws, so the borrowed
    // handles are cleared here; otherwise ~Native would roll back and detach what other statements
    // are using.
    n.attachment = nullptr;
    n.transaction = nullptr;
    throw EDatabaseError(why);
  } catch (...) {
    Reset();
    n.attachment = nullptr;
    n.transaction = nullptr;
    throw;
  }
}

// The open cursor is closed first. Clearing the borrowed handles then leaves ~Native to free this
// statement's own things, while the transaction and attachment stay with m_shared.
FirebirdStatement::~FirebirdStatement() {
  if (!m_native) return;
  Reset();
  m_native->attachment = nullptr;
  m_native->transaction = nullptr;
}

// Known from the prepare alone, before any row is fetched, and in step with the types that Value
// produces for the listed cases. The column must be an index within the described columns; it is
// not checked here.
QMetaType::Type FirebirdStatement::ColumnType(int column) const {
  const auto& c = m_native->columns[std::size_t(column)];
  switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
      return c.scale ? QMetaType::Double : QMetaType::Int;
    case SQL_INT64:
      return c.scale ? QMetaType::Double : QMetaType::LongLong;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return QMetaType::Double;
    case SQL_BOOLEAN:
      return QMetaType::Bool;
    case SQL_TYPE_DATE:
      return QMetaType::QDate;
    case SQL_TYPE_TIME:
      return QMetaType::QTime;
    case SQL_TIMESTAMP:
      return QMetaType::QDateTime;
    case SQL_BLOB:
      return c.subType == 1 ? QMetaType::QString : QMetaType::QByteArray;
    default:
      return QMetaType::QString;
  }
}

// Runs the prepared statement with new values and may be called repeatedly. No row is fetched, so
// an error raised while producing the first row appears in Next.
void FirebirdStatement::Exec(const std::vector<QVariant>& values) {
  FirebirdReadCursor::Native& n = *m_native;
  // A cursor left from an earlier run, read to its end or not, must be closed before the statement
  // can open another.
  Reset();
  try {
    n.Bind(values);
    n.rows = n.statement->openCursor(&n.st, n.transaction, n.in, n.inBuf.data(), n.out, 0);
  } catch (const Firebird::FbException& e) {
    const QString why = runFailure(n.attachment, e);
    Reset();
    throw EDatabaseError(why);
  }
}

// Unlike the report cursor, this converts all columns at once, blobs included. At the end it
// closes the cursor itself, and further calls return false until the next Exec.
bool FirebirdStatement::Next() {
  FirebirdReadCursor::Native& n = *m_native;
  if (!n.rows) return false;
  try {
    if (n.rows->fetchNext(&n.st, n.outBuf.data()) != Firebird::IStatus::RESULT_OK) {
      m_row.clear();
      Reset();
      return false;
    }
    m_row.resize(n.columns.size());
    for (std::size_t i = 0; i < n.columns.size(); ++i) m_row[i] = n.Value(n.columns[i]);
    return true;
  } catch (const Firebird::FbException& e) {
    const QString why = runFailure(n.attachment, e);
    Reset();
    throw EDatabaseError(why);
  }
}

// Closes the cursor and keeps the statement prepared for another Exec. Calling it with no cursor
// open does nothing, which lets the error paths and the destructor call it freely.
void FirebirdStatement::Reset() {
  FirebirdReadCursor::Native& n = *m_native;
  if (!n.rows) return;
  Firebird::CheckStatusWrapper quiet(n.status);
  n.rows->close(&quiet);
  // A close that succeeds already gives up the handle, so releasing it then would be one time too
  // many; only a failed close leaves that to do.
  if (quiet.getState() & Firebird::IStatus::STATE_ERRORS) n.rows->release();
  n.rows = nullptr;
}
