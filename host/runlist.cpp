/*
 * Turns a JSON list of report jobs into files, in three stages. Parsing checks the text and
 * gathers faults with their lines; planning asks one batch process about the entries, then spreads
 * each over its companies into jobs with a fixed file and command line; the runner starts a
 * process per job, a limited number at a time. A list or plan with faults is not returned, so the
 * next stage has nothing to start from. Results stand in a vector parallel to the plan's jobs, and
 * resumo.csv, written from both, lets a later run keep the files that still match.
 */
#include "host/runlist.h"

#include "host/host_settings.h"
#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/db/firebirdembedded.h"
#include "platform/kit/variantstore.h"
#include "platform/reportpack/reportproof.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <map>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Relative to the output folder. The title "Balancete" of company 01 with a period ending on
// 31/03/2024 gives "01/2024-03/Balancete.pdf".
constexpr const char* kDefaultPattern = "{empresa}/{ano}-{mes}/{titulo}.{ext}";

// The line on which each value of a JSON text begins, by its path ("/trabalhos/0/relatorio");
// for a member, the line of its key. The text is one QJsonDocument already took, so it is
// well formed.
class JsonLines {
public:
  // The whole text is walked here, once. The root value is kept under the empty path.
  explicit JsonLines(const QByteArray& text) : m_s(text) {
    skip();
    value(QString());
  }
  // 0 stands for a path that is not in the text; RunListFault::Text then leaves the line number
  // out.
  int Of(const QString& path) const { return m_lines.value(path, 0); }

private:
  // Lines are counted just here, between tokens, because JSON does not let a raw line break stand
  // inside a string.
  void skip() {
    while (m_i < m_s.size() &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n')) {
      if (m_s[m_i] == '\n') ++m_line;
      ++m_i;
    }
  }
  // Reads the string that starts at m_i and leaves m_i after its closing quote. The raw bytes are
  // put into a one-element array so that fromJson gets a whole document and decodes the escapes.
  QString string() {
    QByteArray out;
    ++m_i;  // the opening quote
    while (m_i < m_s.size() && m_s[m_i] != '"') {
      // A backslash takes the next byte along with it, so the quote in \" does not end the string.
      if (m_s[m_i] == '\\') out += m_s[m_i++];
      out += m_s[m_i++];
    }
    ++m_i;
    // Escapes are rare in keys; the decoded form is what QJsonDocument gives.
    return QJsonDocument::fromJson("[\"" + out + "\"]").array().at(0).toString();
  }
  // Records the line of the value at m_i and moves past it, calling itself for members and
  // elements. Callers skip white space before the call, or the line could be that of an earlier
  // token.
  void value(const QString& path) {
    // For a member the line of its key is already there and stays, even when the value begins on a
    // later line.
    if (!m_lines.contains(path)) m_lines.insert(path, m_line);
    if (m_i >= m_s.size()) return;
    const char c = m_s[m_i];
    if (c == '{') {
      ++m_i;
      skip();
      while (m_i < m_s.size() && m_s[m_i] != '}') {
        const int keyLine = m_line;
        const QString key = string();
        const QString child = path + QLatin1Char('/') + key;
        m_lines.insert(child, keyLine);
        skip();
        ++m_i;  // ':'
        skip();
        value(child);
        skip();
        if (m_i < m_s.size() && m_s[m_i] == ',') ++m_i;
        skip();
      }
      ++m_i;
    } else if (c == '[') {
      ++m_i;
      skip();
      for (int n = 0; m_i < m_s.size() && m_s[m_i] != ']'; ++n) {
        // Elements are named by their index, so the second job's path is "/trabalhos/1".
        value(path + QLatin1Char('/') + QString::number(n));
        skip();
        if (m_i < m_s.size() && m_s[m_i] == ',') ++m_i;
        skip();
      }
      ++m_i;
    } else if (c == '"') {
      string();
    } else {
      while (m_i < m_s.size() && !QByteArrayView(",]} \t\r\n").contains(m_s[m_i])) ++m_i;
    }
  }

  // Read just while the constructor walks the text; Of() needs nothing but the map.
  const QByteArray& m_s;
  qsizetype m_i = 0;
  int m_line = 1;
  QMap<QString, int> m_lines;
};

// The line, counted from 1, that holds a byte offset: with two line breaks before the offset the
// answer is 3.
int lineAt(const QByteArray& text, qsizetype offset) {
  return 1 + int(text.left(offset).count('\n'));
}

// The words carry their article because they end sentences such as "deve ser um objeto, não uma
// lista".
QString jsonType(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Bool:
      return QStringLiteral("um valor lógico");
    case QJsonValue::Double:
      return QStringLiteral("um número");
    case QJsonValue::String:
      return QStringLiteral("um texto");
    case QJsonValue::Array:
      return QStringLiteral("uma lista");
    case QJsonValue::Object:
      return QStringLiteral("um objeto");
    default:
      return QStringLiteral("um valor");
  }
}

// The batch options a run list may not give as a job's parameter, with what to use instead.
const std::map<QString, QString>& reservedParameters() {
  // Keyed by the option's name without its dashes; the text ends the fault's sentence after a
  // colon. Options that entryArgs, commonArgs and the plan put on the command line themselves
  // belong here, otherwise a job's parameter could give them a second time.
  static const std::map<QString, QString> reserved = {
      {QStringLiteral("empresa"), QStringLiteral("as empresas vêm de \"empresas\"")},
      {QStringLiteral("report"), QStringLiteral("o relatório vem de \"relatorio\"")},
      {QStringLiteral("variant"), QStringLiteral("a variante vem de \"variante\"")},
      {QStringLiteral("out"), QStringLiteral("o arquivo vem de \"arquivo\"")},
      {QStringLiteral("command"), QStringLiteral("o formato vem de \"formato\"")},
      {QStringLiteral("hoje"), QStringLiteral("a data de hoje é a da execução (--hoje)")},
      {QStringLiteral("settings"), QStringLiteral("as configurações são as da execução")},
      {QStringLiteral("module"), QStringLiteral("o módulo é o da execução")},
      {QStringLiteral("save-variant"), QStringLiteral("uma lista não grava variantes")},
      {QStringLiteral("dump-params"), QStringLiteral("uma lista não mostra parâmetros")},
      {QStringLiteral("list-reports"), QStringLiteral("não é um parâmetro de relatório")},
      {QStringLiteral("check-jobs"), QStringLiteral("não é um parâmetro de relatório")},
      {QStringLiteral("batch"), QStringLiteral("não é um parâmetro de relatório")},
  };
  return reserved;
}

// PlanRunList must have a value for each of these names. A name added just here would pass the
// check and stay in the file's path with its braces.
const QStringList& patternFields() {
  static const QStringList fields = {QStringLiteral("empresa"), QStringLiteral("ano"),
                                     QStringLiteral("mes"), QStringLiteral("titulo"),
                                     QStringLiteral("ext")};
  return fields;
}

// Why a file pattern cannot be used, or nothing.
QString patternFault(const QString& pattern) {
  // The checks look at the pattern as written, before any field has a value; PlanRunList looks
  // again at the path that comes out.
  if (pattern.trimmed().isEmpty()) return QStringLiteral("\"arquivo\" está vazio.");
  if (pattern.startsWith(QLatin1Char('/')) || pattern.startsWith(QLatin1Char('~')) ||
      QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(pattern).hasMatch())
    return QStringLiteral(
               "\"arquivo\" deve ser um caminho dentro da pasta de saída, não um "
               "caminho absoluto ('%1').")
        .arg(pattern);
  if (pattern.contains(QLatin1Char('\\')))
    return QStringLiteral("\"arquivo\" separa as pastas com '/', não com '\\' ('%1').")
        .arg(pattern);
  static const QRegularExpression field(QStringLiteral("\\{([^{}]*)\\}"));
  // Known fields are replaced by "x" in a copy, so a brace still left there has no partner:
  // "{empresa}/{mes" becomes "x/{mes" and is refused.
  QString rest = pattern;
  for (auto it = field.globalMatch(pattern); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (!patternFields().contains(m.captured(1)))
      return QStringLiteral(
                 "\"arquivo\" usa o campo desconhecido {%1} (use {empresa}, {ano}, "
                 "{mes}, {titulo} ou {ext}).")
          .arg(m.captured(1));
    rest.replace(m.captured(0), QStringLiteral("x"));
  }
  if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
    return QStringLiteral("\"arquivo\" tem uma chave sem par ('%1').").arg(pattern);
  // Splitting at '/' gives an empty part for "a//b" and for a pattern that ends in '/', which
  // would name no file.
  for (const QString& part : pattern.split(QLatin1Char('/'))) {
    if (part == QLatin1String(".."))
      return QStringLiteral("\"arquivo\" não pode subir de pasta com '..' ('%1').").arg(pattern);
    if (part.isEmpty() || part == QLatin1String("."))
      return QStringLiteral("\"arquivo\" tem uma pasta sem nome ('%1').").arg(pattern);
  }
  return {};
}

// The title as a file name: the characters that file systems refuse become '-' (as the save
// dialog proposes it).
QString titleAsFileName(QString name) {
  // "Contas: pagar/receber" becomes "Contas- pagar-receber". simplified() then trims the ends and
  // turns each run of white space into one space.
  for (QChar c : {u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
    name.replace(c, QLatin1Char('-'));
  return name.simplified();
}

// The kind of file a title makes by itself, read from the end of its text; a title with neither
// ending counts as PDF. An entry without "formato" gets this format.
QString ownFormat(const QString& title) {
  if (title.endsWith(QLatin1String("(Excel)"))) return QStringLiteral("xlsx");
  if (title.endsWith(QLatin1String("(txt)"))) return QStringLiteral("txt");
  return QStringLiteral("pdf");
}

// The hexadecimal SHA-256 of a file, or an empty array when it cannot be opened. Callers must not
// take two empty digests for equal files.
QByteArray fileDigest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  Sha256 digest;
  while (!f.atEnd()) {
    // Pieces of 1 MiB keep a large file out of memory.
    const QByteArray chunk = f.read(1 << 20);
    // A failed read also gives an empty piece; without this the loop might not end.
    if (chunk.isEmpty()) break;
    digest.AddData(chunk);
  }
  return digest.HexResult();
}

// What the writer of `path` leaves behind when its process is killed: .<name>.<hex>.tmp.
void removeTemporaries(const QString& path) {
  // To be called when no process is writing this path, since a running writer's temporary would go
  // too.
  const QFileInfo info(path);
  QDir folder = info.absoluteDir();
  const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
  // The names begin with a dot, so they are listed only with QDir::Hidden.
  for (const QString& name : folder.entryList({prefix + QStringLiteral("*.tmp")},
                                              QDir::Files | QDir::Hidden | QDir::System)) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{8}\\.tmp$"));
    // For Balancete.pdf the prefix is ".Balancete.pdf.". The rest must be eight hexadecimal digits
    // and ".tmp": "0a1b2c3d.tmp" is removed, "old.tmp" stays.
    if (hex.match(name.mid(prefix.size())).hasMatch()) folder.remove(name);
  }
}

// One field of resumo.csv.
QString csvField(const QString& value) {
  // Quotes are added only where the text would break the record apart. The value a;"b" becomes
  // "a;""b""", and csvRecords reads it back as it was.
  if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) &&
      !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
    return value;
  QString quoted = value;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The records of a ';' separated text with quoted fields.
std::vector<QStringList> csvRecords(const QString& text) {
  // A small state machine: quoted tells whether ';' and line breaks belong to the field or end it.
  std::vector<QStringList> records;
  QStringList fields;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // Two quotes inside a quoted field are one quote of the text; a single one closes the quoted
      // part.
      if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
        field += c;
        ++i;
      } else if (c == u'"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u';') {
      fields << std::exchange(field, {});
    } else if (c == u'\n') {
      // RunListSummary ends its records with "\r\n", so the '\r' before the line break is no part
      // of the last field.
      if (field.endsWith(QLatin1Char('\r'))) field.chop(1);
      fields << std::exchange(field, {});
      records.push_back(std::exchange(fields, {}));
    } else {
      field += c;
    }
  }
  // Text that ends without a line break still gives its last record. After a final line break both
  // are empty, and no empty record is added.
  if (!field.isEmpty() || !fields.isEmpty()) {
    fields << field;
    records.push_back(fields);
  }
  return records;
}

// The order of columns is a contract: RunListSummaryFields fills them in this order, and Start()
// reads columns 3, 5, 6, 7 and 9 of an earlier summary by index. Rows with another number of
// columns are passed over on resuming.
const QStringList& summaryHead() {
  static const QStringList head = {QStringLiteral("trabalho"),  QStringLiteral("empresa"),
                                   QStringLiteral("relatorio"), QStringLiteral("situacao"),
                                   QStringLiteral("mensagem"),  QStringLiteral("registros"),
                                   QStringLiteral("arquivo"),   QStringLiteral("sha256"),
                                   QStringLiteral("segundos"),  QStringLiteral("parametros")};
  return head;
}

// Two decimals and a comma whatever the locale: 1.5 gives "1,50".
QString secondsText(double seconds) {
  return QString::number(seconds, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

}  // namespace

QString RunListFault::Text(const QString& file) const {
  const QString where = QFileInfo(file).fileName();
  if (line <= 0) return QStringLiteral("%1: %2").arg(where, message);
  // The message goes in last, so a "%1" inside it is not taken for a place to fill.
  return QStringLiteral("%1, linha %2: %3").arg(where).arg(line).arg(message);
}

std::optional<RunList> ParseRunList(const QString& path, std::vector<RunListFault>* faults) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    faults->push_back({0, QStringLiteral("a lista não pode ser lida (%1).").arg(f.errorString())});
    return std::nullopt;
  }
  return ParseRunListText(path, f.readAll(), faults);
}

std::optional<RunList> ParseRunListText(const QString& path, const QByteArray& text,
                                        std::vector<RunListFault>* faults) {
  // faults is added to, not cleared. The size at the start tells whether this call found any, and
  // thus whether the list is returned.
  const std::size_t before = faults->size();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  // A syntax error ends the check at once, since there is no structure to look into. Later faults
  // are gathered so that one pass can report several.
  if (error.error != QJsonParseError::NoError) {
    faults->push_back(
        {lineAt(text, error.offset),
         QStringLiteral("o arquivo não é JSON válido (%1).").arg(error.errorString())});
    return std::nullopt;
  }
  if (!doc.isObject()) {
    faults->push_back({1, QStringLiteral("a lista deve ser um objeto JSON com \"trabalhos\".")});
    return std::nullopt;
  }
  const JsonLines lines(text);
  // at is the path of the value at fault, from which the line is found.
  auto fault = [&](const QString& at, const QString& message) {
    faults->push_back({lines.Of(at), message});
  };
  const QJsonObject root = doc.object();
  // "comentario" is accepted here and in a job, and its content is not read.
  for (auto it = root.begin(); it != root.end(); ++it)
    if (it.key() != QLatin1String("versao") && it.key() != QLatin1String("trabalhos") &&
        it.key() != QLatin1String("comentario"))
      fault(QLatin1Char('/') + it.key(),
            QStringLiteral("chave desconhecida \"%1\" (use \"versao\" e \"trabalhos\").")
                .arg(it.key()));
  if (root.contains(QLatin1String("versao")) &&
      root.value(QLatin1String("versao")) != QJsonValue(1))
    fault(QStringLiteral("/versao"),
          QStringLiteral("\"versao\" deve ser 1; esta versão do programa não lê outra."));
  const QJsonValue jobs = root.value(QLatin1String("trabalhos"));
  RunList list;
  list.path = path;
  if (!jobs.isArray() || jobs.toArray().isEmpty()) {
    // Without the key there is no line for it, so the fault goes to the root's line.
    fault(jobs.isUndefined() ? QString() : QStringLiteral("/trabalhos"),
          QStringLiteral("\"trabalhos\" deve ser uma lista com ao menos um trabalho."));
    return std::nullopt;
  }
  static const QStringList jobKeys = {QStringLiteral("relatorio"), QStringLiteral("empresas"),
                                      QStringLiteral("variante"),  QStringLiteral("parametros"),
                                      QStringLiteral("formato"),   QStringLiteral("arquivo"),
                                      QStringLiteral("comentario")};
  // Codes are texts of two digits: "01" passes, while "1" and the number 1 are refused.
  static const QRegularExpression company(QStringLiteral("^[0-9]{2}$"));
  // The name comes without dashes, because entryArgs adds them: "livro" passes, "--livro" does
  // not.
  static const QRegularExpression optionName(QStringLiteral("^[a-z][a-z0-9-]*$"));
  const QJsonArray array = jobs.toArray();
  for (int n = 0; n < array.size(); ++n) {
    const QString at = QStringLiteral("/trabalhos/%1").arg(n);
    if (!array[n].isObject()) {
      fault(at,
            QStringLiteral("cada trabalho deve ser um objeto, não %1.").arg(jsonType(array[n])));
      // A job that is no object is skipped, but the jobs after it are still checked.
      continue;
    }
    const QJsonObject job = array[n].toObject();
    RunListEntry e;
    e.line = lines.Of(at);
    for (auto it = job.begin(); it != job.end(); ++it)
      if (!jobKeys.contains(it.key()))
        fault(at + QLatin1Char('/') + it.key(),
              QStringLiteral("chave desconhecida \"%1\" num trabalho (use %2).")
                  .arg(it.key(), QStringLiteral("\"relatorio\", \"empresas\", \"variante\", "
                                                "\"parametros\", \"formato\" e \"arquivo\"")));
    // Reads one text member of the job. *out keeps its value when the key is absent or its value
    // is faulty, so defaults must be set before the call. A required key that is absent is
    // reported on the job's own line.
    auto text = [&](const QString& key, QString* out, bool required) {
      const QJsonValue v = job.value(key);
      if (v.isUndefined()) {
        if (required) fault(at, QStringLiteral("o trabalho não tem \"%1\".").arg(key));
        return;
      }
      if (!v.isString() || v.toString().isEmpty()) {
        fault(at + QLatin1Char('/') + key,
              QStringLiteral("\"%1\" deve ser um texto não vazio, não %2.")
                  .arg(key, v.isString() ? QStringLiteral("um texto vazio") : jsonType(v)));
        return;
      }
      *out = v.toString();
    };
    text(QStringLiteral("relatorio"), &e.title, true);
    text(QStringLiteral("variante"), &e.variant, false);
    text(QStringLiteral("formato"), &e.format, false);
    // 0 when the job has no "formato"; lineOfSentence then uses the job's line.
    e.formatLine = lines.Of(at + QStringLiteral("/formato"));
    if (!e.format.isEmpty() && e.format != QLatin1String("pdf") &&
        e.format != QLatin1String("xlsx") && e.format != QLatin1String("txt"))
      fault(at + QStringLiteral("/formato"),
            QStringLiteral("\"formato\" deve ser \"pdf\", \"xlsx\" ou \"txt\", não \"%1\".")
                .arg(e.format));
    // The default has no key of its own in the text, so faults about it point to the job.
    e.pattern = QString::fromLatin1(kDefaultPattern);
    e.patternLine = e.line;
    if (job.contains(QLatin1String("arquivo"))) {
      // Cleared first: if "arquivo" is faulty the pattern stays empty and gets no second fault
      // from patternFault.
      e.pattern.clear();
      text(QStringLiteral("arquivo"), &e.pattern, false);
      e.patternLine = lines.Of(at + QStringLiteral("/arquivo"));
      if (!e.pattern.isEmpty())
        if (const QString why = patternFault(e.pattern); !why.isEmpty())
          fault(at + QStringLiteral("/arquivo"), why);
    }

    const QJsonValue companies = job.value(QLatin1String("empresas"));
    const QString cat = at + QStringLiteral("/empresas");
    if (companies.isUndefined()) {
      fault(at, QStringLiteral("o trabalho não tem \"empresas\" (uma lista de códigos ou "
                               "\"todas\")."));
    } else if (companies.isString()) {
      // With "todas" e.companies is left without a value, and PlanRunList puts the database's
      // companies in its place.
      if (companies.toString() != QLatin1String("todas"))
        fault(cat, QStringLiteral("\"empresas\" deve ser \"todas\" ou uma lista de códigos "
                                  "(\"01\"), não \"%1\".")
                       .arg(companies.toString()));
    } else if (companies.isArray() && !companies.toArray().isEmpty()) {
      QStringList codes;
      const QJsonArray a = companies.toArray();
      for (int k = 0; k < a.size(); ++k) {
        const QString cak = cat + QLatin1Char('/') + QString::number(k);
        if (!a[k].isString() || !company.match(a[k].toString()).hasMatch()) {
          fault(cak,
                QStringLiteral("cada empresa é um código de dois dígitos entre aspas "
                               "(\"01\"), não %1.")
                    .arg(a[k].isString() ? QLatin1Char('"') + a[k].toString() + QLatin1Char('"')
                                         : jsonType(a[k])));
          continue;
        }
        // The same code twice would give two jobs that write one file.
        if (codes.contains(a[k].toString())) {
          fault(cak, QStringLiteral("a empresa \"%1\" aparece duas vezes no trabalho.")
                         .arg(a[k].toString()));
          continue;
        }
        codes << a[k].toString();
        // Filled only together with codes, so one index serves both; PlanRunList relies on this
        // for the line of an unknown company.
        e.companyLines.push_back(lines.Of(cak));
      }
      e.companies = codes;
    } else {
      fault(cat, QStringLiteral("\"empresas\" deve ser \"todas\" ou uma lista não vazia de "
                                "códigos (\"01\"), não %1.")
                     .arg(jsonType(companies)));
    }

    const QJsonValue params = job.value(QLatin1String("parametros"));
    if (!params.isUndefined() && !params.isObject()) {
      fault(at + QStringLiteral("/parametros"),
            QStringLiteral("\"parametros\" deve ser um objeto, não %1.").arg(jsonType(params)));
    } else if (params.isObject()) {
      const QJsonObject p = params.toObject();
      // In the file's order: the batch run reads its options in order.
      std::vector<std::pair<int, QString>> keys;
      for (auto it = p.begin(); it != p.end(); ++it)
        keys.push_back({lines.Of(at + QStringLiteral("/parametros/") + it.key()), it.key()});
      std::sort(keys.begin(), keys.end());
      for (const auto& [line, key] : keys) {
        const QString pat = at + QStringLiteral("/parametros/") + key;
        const QJsonValue v = p.value(key);
        if (!optionName.match(key).hasMatch()) {
          fault(pat, QStringLiteral("o parâmetro \"%1\" não é um nome de opção (como \"livro\" "
                                    "para --livro).")
                         .arg(key));
          continue;
        }
        if (auto r = reservedParameters().find(key); r != reservedParameters().end()) {
          fault(pat, QStringLiteral("\"%1\" não vale em \"parametros\": %2.").arg(key, r->second));
          continue;
        }
        if (v.isBool()) {
          // true becomes an option without a value, marked by the text "true" that entryArgs looks
          // for. false leaves the option out, as if the key were not there.
          if (v.toBool()) {
            e.parameters.push_back({key, QStringLiteral("true")});
            e.parameterLines.push_back(line);
          }
          continue;
        }
        if (!v.isString()) {
          fault(pat, QStringLiteral("o valor de \"%1\" deve ser um texto entre aspas (ou true "
                                    "para uma opção sem valor), não %2.")
                         .arg(key, jsonType(v)));
          continue;
        }
        e.parameters.push_back({key, v.toString()});
        // Parallel to e.parameters, so both must be pushed together; lineOfSentence finds the line
        // by the same index.
        e.parameterLines.push_back(line);
      }
    }
    list.entries.push_back(std::move(e));
  }
  if (faults->size() != before) return std::nullopt;
  return list;
}

namespace {

// The batch command line that checks or runs an entry, without --empresa and --out.
QStringList entryArgs(const RunListEntry& e, const QString& format) {
  // --report and the title must stay the first two arguments: PlanRunList inserts --empresa and
  // its code at positions 2 and 3.
  QStringList args{QStringLiteral("--report"), e.title};
  if (!e.variant.isEmpty()) args << QStringLiteral("--variant") << e.variant;
  for (const auto& [key, value] : e.parameters) {
    args << QStringLiteral("--") + key;
    // An option whose value is "true" goes alone on the command line, whether the list gave the
    // boolean or the text.
    if (value != QLatin1String("true")) args << value;
  }
  // A file of the title's own kind is saved; a PDF of an "(Excel)" or "(txt)" title is its
  // printed pages.
  const bool print = format == QLatin1String("pdf") && ownFormat(e.title) != format;
  args << QStringLiteral("--command") << (print ? QStringLiteral("print") : QStringLiteral("save"));
  return args;
}

QStringList commonArgs(const RunListEnvironment& env, const QDate& today) {
  QStringList args{QStringLiteral("--batch")};
  if (!env.settings.isEmpty()) args << QStringLiteral("--settings") << env.settings;
  if (!env.module.isEmpty()) args << QStringLiteral("--module") << env.module;
  // The plan's date goes to the check and to each job, so a run that passes midnight still works
  // with one date.
  args << QStringLiteral("--hoje") << today.toString(QStringLiteral("dd/MM/yyyy"));
  return args;
}

DatabaseSettings databaseOf(const RunListEnvironment& env) {
  // An empty settings path takes the defaults, in step with commonArgs, which then passes no
  // --settings.
  return (env.settings.isEmpty() ? HostSettings::Defaults() : HostSettings::FromFile(env.settings))
      .database;
}

// Later steps win over earlier ones: the system's environment, then env.environment, then the
// login. The offscreen platform and FIREBIRD are set only where nothing has set them yet.
QProcessEnvironment processEnvironment(const RunListEnvironment& env) {
  QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
  if (!pe.contains(QStringLiteral("QT_QPA_PLATFORM")))
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Split at the first '=' only: "A=b=c" sets A to "b=c".
  for (const QString& kv : env.environment) pe.insert(kv.section('=', 0, 0), kv.section('=', 1));
  const DatabaseSettings database = databaseOf(env);
  // The jobs' engine runs as this process's does: files shared with it, or not at all.
  if (database.EmbeddedFirebird() && !pe.contains(QStringLiteral("FIREBIRD")) &&
      !EmbeddedFirebirdRoot().isEmpty())
    pe.insert(QStringLiteral("FIREBIRD"), EmbeddedFirebirdRoot());
  if (env.login.Given()) {
    // The password goes in the environment, under the name the settings give, and not in the
    // arguments, which process listings show.
    pe.insert(database.passwordEnv, env.login.password);
    if (!env.login.user.isEmpty()) pe.insert(QStringLiteral("LRC_DB_USER"), env.login.user);
  }
  return pe;
}

// The line of the parameter a batch sentence names ("--nivel '12': ..."), else the job's.
int lineOfSentence(const RunListEntry& e, const QString& sentence) {
  for (std::size_t k = 0; k < e.parameters.size(); ++k) {
    static const QRegularExpression word(QStringLiteral("[^a-z0-9-]"));
    const QString option = QStringLiteral("--") + e.parameters[k].first;
    // The option must end where the match ends. With a parameter "conta", the sentence
    // "--conta-fim '9'" does not match, because '-' can be part of a name; the search then goes on
    // to the next occurrence.
    for (qsizetype at = sentence.indexOf(option); at >= 0; at = sentence.indexOf(option, at + 1)) {
      const qsizetype end = at + option.size();
      if (end == sentence.size() || word.match(sentence.mid(end, 1)).hasMatch())
        return e.parameterLines[k];
    }
  }
  // The entry keeps no line for its variant, so the job's line has to do.
  if (sentence.contains(QLatin1String("variante"))) return e.line;
  // The check gets a file name made up by PlanRunList, such as "arquivo.xlsx", so a complaint
  // about --out or its ending is really about the format.
  if (sentence.contains(QLatin1String("--out")) || sentence.contains(QLatin1String("terminado em")))
    return e.formatLine ? e.formatLine : e.line;
  return e.line;
}

}  // namespace

std::optional<RunListPlan> PlanRunList(const RunList& list, const QString& outputFolder,
                                       const QDate& today, const RunListEnvironment& env,
                                       std::vector<RunListFault>* faults) {
  // Works in two passes: the entries go to a checking process in one go, then each reply is spread
  // over the entry's companies. Expects a list that ParseRunListText returned, whose line vectors
  // match their values. Faults from several jobs are gathered, and the plan is returned only if
  // this call added none.
  const std::size_t before = faults->size();
  RunListPlan plan;
  plan.today = today.isValid() ? today : QDate::currentDate();
  plan.outputFolder = QDir::cleanPath(QDir(outputFolder).absolutePath());
  // When the embedded database's files cannot be shared, the runner holds itself to one job at a
  // time.
  plan.oneProcessAtATime = databaseOf(env).EmbeddedFirebird() && !ShareEmbeddedFirebird();
  // The folder is made even if the plan then fails, since this comes before the jobs are checked.
  if (!QDir().mkpath(plan.outputFolder)) {
    faults->push_back(
        {0, QStringLiteral("a pasta de saída '%1' não pode ser criada.").arg(plan.outputFolder)});
    return std::nullopt;
  }

  // One process of the batch run holds every entry against the screen.
  std::vector<QString> formats;
  QByteArray input;
  for (const RunListEntry& e : list.entries) {
    formats.push_back(e.format.isEmpty() ? ownFormat(e.title) : e.format);
    QJsonArray args;
    for (const QString& a :
         entryArgs(e, formats.back()) +
             QStringList{QStringLiteral("--out"), QStringLiteral("arquivo.") + formats.back()})
      args.append(a);
    // One argument list per line, such as
    // ["--report","Balancete","--command","save","--out","arquivo.pdf"]. Compact JSON has no line
    // breaks of its own, so a line is one whole job.
    input += QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n';
  }
  QProcess check;
  check.setProcessEnvironment(processEnvironment(env));
  check.start(env.program, commonArgs(env, plan.today) << QStringLiteral("--check-jobs"));
  check.write(input);
  // Closing the channel gives the process the end of its input; a reader waiting for more would
  // hold the check until the time limit.
  check.closeWriteChannel();
  // Two minutes for all the entries together.
  const bool ended = check.waitForFinished(120000);
  const QList<QByteArray> replies = check.readAllStandardOutput().split('\n');
  // The first line of the answer describes the database and each entry has one line after it:
  // three entries need at least four. With fewer, replies could not be matched to entries by
  // position.
  if (!ended || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0 ||
      replies.size() < qsizetype(list.entries.size()) + 1) {
    if (!ended) check.kill();
    QString why = QString::fromUtf8(check.readAllStandardError()).trimmed();
    // The process's own error text is preferred; when it wrote none, as when it could not start,
    // QProcess gives the reason.
    faults->push_back(
        {0, QStringLiteral("os trabalhos não puderam ser conferidos na tela: %1")
                .arg(why.isEmpty() ? check.errorString() : why.replace(QLatin1Char('\n'), ' '))});
    return std::nullopt;
  }
  const QJsonObject head = QJsonDocument::fromJson(replies[0]).object();
  QStringList companies;
  for (const QJsonValue& v : head.value(QLatin1String("empresas")).toArray())
    companies << v.toString();

  std::map<QString, int> written;  // file -> line of the job that writes it
  int number = 0;
  for (std::size_t k = 0; k < list.entries.size(); ++k) {
    const RunListEntry& e = list.entries[k];
    const QJsonObject reply = QJsonDocument::fromJson(replies[qsizetype(k) + 1]).object();
    // An entry the check refuses gives one fault and no jobs; the others go on.
    if (reply.contains(QLatin1String("erro"))) {
      const QString why = reply.value(QLatin1String("erro")).toString();
      faults->push_back({lineOfSentence(e, why), why});
      continue;
    }
    // No list in the entry means "todas": the companies the check reported.
    QStringList codes = e.companies.value_or(companies);
    // An unknown code still goes through the loop below, but the fault noted here already keeps
    // the plan from being returned.
    if (e.companies) {
      for (int c = 0; c < codes.size(); ++c)
        if (!companies.contains(codes[c]))
          faults->push_back(
              {e.companyLines[std::size_t(c)],
               QStringLiteral("a empresa \"%1\" não existe no banco de dados.").arg(codes[c])});
    }
    // {ano} and {mes}: the month the period ends in (the month closed).
    const QString end = reply.value(QLatin1String("fim")).toString();
    // An end of "31/03/2024" gives 2024 for {ano} and 03 for {mes}. Without a valid date the entry
    // is at fault only if its pattern uses one of the two.
    const QDate last = QDate::fromString(end, QStringLiteral("dd/MM/yyyy"));
    const bool usesPeriod =
        e.pattern.contains(QLatin1String("{ano}")) || e.pattern.contains(QLatin1String("{mes}"));
    if (usesPeriod && !last.isValid()) {
      faults->push_back(
          {e.patternLine, QStringLiteral("\"arquivo\" usa {ano} ou {mes}, mas o trabalho não dá o "
                                         "período (\"inicio\" e \"fim\", \"periodo\" ou uma "
                                         "variante com ele).")});
      continue;
    }
    const QJsonObject values = reply.value(QLatin1String("valores")).toObject();
    for (const QString& code : codes) {
      RunListJob job;
      // In a returned plan the numbers run from 1 without gaps, so a job's number is its index
      // plus 1.
      job.number = ++number;
      job.line = e.line;
      job.title = e.title;
      job.company = code;
      job.format = formats[k];
      QString rel = e.pattern;
      const std::pair<const char*, QString> fields[] = {
          {"{empresa}", code},
          {"{ano}", last.isValid() ? QString::number(last.year()) : QString()},
          {"{mes}", last.isValid() ? QStringLiteral("%1").arg(last.month(), 2, 10, QLatin1Char('0'))
                                   : QString()},
          {"{titulo}", titleAsFileName(e.title)},
          {"{ext}", job.format}};
      QString refused;
      for (const auto& [field, value] : fields) {
        // Only fields the pattern uses are judged, so an empty year does no harm where {ano} is
        // not asked for.
        if (!rel.contains(QLatin1String(field))) continue;
        // A value may not add a folder, climb out of one or leave a name empty; a company code
        // with '/' would do the first.
        if (value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\')) ||
            value == QLatin1String("..") || value.isEmpty())
          refused = QStringLiteral("o campo %1 daria '%2', que não vale num nome de arquivo.")
                        .arg(QLatin1String(field), value);
        rel.replace(QLatin1String(field), value);
      }
      const QString file = QDir::cleanPath(plan.outputFolder + QLatin1Char('/') + rel);
      // The second guard looks at the finished path after cleanPath has resolved any dots. The '/'
      // at the end keeps a neighbour such as "saida2" from passing as inside "saida".
      if (refused.isEmpty() && !file.startsWith(plan.outputFolder + QLatin1Char('/')))
        refused = QStringLiteral("\"arquivo\" daria '%1', fora da pasta de saída.").arg(rel);
      if (!refused.isEmpty()) {
        faults->push_back({e.patternLine, refused});
        continue;
      }
      // The runner rewrites this file during the run and would replace the report.
      if (file == RunListSummaryPath(plan.outputFolder)) {
        faults->push_back({e.patternLine, QStringLiteral("\"arquivo\" daria '%1', que é o resumo "
                                                         "da lista.")
                                              .arg(rel)});
        continue;
      }
      // insert() leaves an existing entry alone, so it->second is the line of the first job with
      // this file. The pattern "{titulo}.{ext}" with companies 01 and 02 fails here on the second.
      if (auto [it, fresh] = written.insert({file, e.line}); !fresh) {
        faults->push_back(
            {e.patternLine, QStringLiteral("o arquivo '%1' da empresa %2 é também o de um trabalho "
                                           "da linha %3: use {empresa} e {titulo} em \"arquivo\".")
                                .arg(rel, code)
                                .arg(it->second)});
        continue;
      }
      job.relativePath = rel;
      job.filePath = file;
      job.batchArgs = entryArgs(e, job.format);
      // Gives "--report", title, "--empresa", code, and then the entry's other options.
      job.batchArgs.insert(2, QStringLiteral("--empresa"));
      job.batchArgs.insert(3, code);
      job.batchArgs << QStringLiteral("--out") << file;
      // What decides whether an earlier file may be kept. The values are those the check answered,
      // not the parameters as typed, and the path is the relative one. QJsonObject sorts its keys,
      // so equal content gives equal text and an equal digest.
      QJsonObject what{{QStringLiteral("relatorio"), e.title},
                       {QStringLiteral("empresa"), code},
                       {QStringLiteral("formato"), job.format},
                       {QStringLiteral("arquivo"), rel},
                       {QStringLiteral("valores"), values}};
      job.parametersDigest = Sha256::HexOf(QJsonDocument(what).toJson(QJsonDocument::Compact));
      plan.jobs.push_back(std::move(job));
    }
  }
  if (faults->size() != before) return std::nullopt;
  return plan;
}

// These words are also stored in resumo.csv, and Start() compares them on resuming. Changing
// "gravado" or "mantido" would make the files of earlier summaries run again.
QString RunListStateText(RunListResult::State state) {
  switch (state) {
    case RunListResult::State::Waiting:
      return QStringLiteral("aguardando");
    case RunListResult::State::Running:
      return QStringLiteral("executando");
    case RunListResult::State::Written:
      return QStringLiteral("gravado");
    case RunListResult::State::Kept:
      return QStringLiteral("mantido");
    case RunListResult::State::Failed:
      return QStringLiteral("falhou");
    case RunListResult::State::Cancelled:
      return QStringLiteral("cancelado");
  }
  return {};
}

QString RunListDuration(double seconds) {
  // Rounded before the unit is chosen: 59.6 becomes 60 and shows as "1 min 0 s". 3725 seconds show
  // as "1 h 2 min", without the rest.
  const qint64 s = qint64(seconds + 0.5);
  if (s < 60) return QStringLiteral("%1 s").arg(s);
  if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
  return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

QString RunListSummaryPath(const QString& outputFolder) {
  return QDir(outputFolder).filePath(QStringLiteral("resumo.csv"));
}

QStringList RunListSummaryFields(const RunListJob& j, const RunListResult& r) {
  // Jobs that wait, run or were cancelled get an empty time.
  const bool ran = r.state != RunListResult::State::Waiting &&
                   r.state != RunListResult::State::Running &&
                   r.state != RunListResult::State::Cancelled;
  return {QString::number(j.number),
          j.company,
          j.title,
          RunListStateText(r.state),
          r.message,
          r.rows >= 0 ? QString::number(r.rows) : QString(),
          j.relativePath,
          r.sha256,
          ran ? secondsText(r.seconds) : QString(),
          QString::fromLatin1(j.parametersDigest)};
}

QByteArray RunListSummary(const RunListPlan& plan, const std::vector<RunListResult>& results) {
  QString out = summaryHead().join(QLatin1Char(';')) + QStringLiteral("\r\n");
  // results must have an entry for each job of the plan, at the same index.
  for (std::size_t k = 0; k < plan.jobs.size(); ++k) {
    QStringList quoted;
    for (const QString& f : RunListSummaryFields(plan.jobs[k], results[k])) quoted << csvField(f);
    out += quoted.join(QLatin1Char(';')) + QStringLiteral("\r\n");
  }
  // A spreadsheet program takes the text for UTF-8 by its mark.
  return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

// One running job. m_running owns it through a pointer, so its address holds while that vector
// grows; the signal handlers in launch() keep that address.
struct RunListRunner::Worker {
  // Place of the job in both m_plan.jobs and m_results.
  int index = 0;
  std::unique_ptr<QProcess> process;
  QElapsedTimer clock;
  // Wall-clock time, needed beside the elapsed timer because jobEnded compares it with the file's
  // modification time.
  QDateTime started;
};

RunListRunner::RunListRunner(RunListPlan plan, RunListEnvironment environment, Options options)
    : m_plan(std::move(plan)), m_env(std::move(environment)), m_options(options) {
  // Zero or less asks for one worker per processor thread, and at least one.
  m_workers = options.workers > 0 ? options.workers : std::max(1, QThread::idealThreadCount());
  // Comes after the option is read, because the database's limit outweighs it.
  if (m_plan.oneProcessAtATime) m_workers = 1;
  m_results.resize(m_plan.jobs.size());
}

RunListRunner::~RunListRunner() {
  for (auto& w : m_running) {
    // The handlers go first, or the kill would bring jobEnded back into an object that is being
    // destroyed. The temporaries go last, once the process has had up to five seconds to end.
    w->process->disconnect();
    w->process->kill();
    w->process->waitForFinished(5000);
    removeTemporaries(m_plan.jobs[std::size_t(w->index)].filePath);
  }
}

// 1 if a job did not pass or the last attempt to write the summary failed. Jobs still waiting or
// running are looked at too, so the answer counts after the run has finished.
int RunListRunner::ExitStatus() const {
  for (const RunListResult& r : m_results)
    if (!r.Passed()) return 1;
  return m_summaryFailure.isEmpty() ? 0 : 1;
}

void RunListRunner::Start() {
  // Started here because writeSummary measures from it.
  m_sinceSummary.start();
  // The jobs get a copy of the user's variant files as they are at the start. The copy belongs to
  // the runner, since QTemporaryDir removes its folder when destroyed. If the folder cannot be
  // made, the variable is not set.
  m_variants = std::make_unique<QTemporaryDir>();
  if (m_variants->isValid()) {
    const QDir user = QFileInfo(VariantStore(QStringLiteral("LRC47300")).Path()).absoluteDir();
    for (const QString& name : user.entryList({QStringLiteral("*.json")}, QDir::Files))
      QFile::copy(user.filePath(name), QDir(m_variants->path()).filePath(name));
    // Must come before the first launch, which builds the process's environment from m_env.
    m_env.environment << QStringLiteral("LRC_USER_VARIANTS_DIR=") + m_variants->path();
  }
  if (m_options.resume) {
    // What an earlier run wrote, by file: kept when its parameters are the same and the file
    // is still the one it wrote.
    QFile f(RunListSummaryPath(m_plan.outputFolder));
    std::map<QString, QStringList> earlier;
    if (f.open(QIODevice::ReadOnly)) {
      QString text = QString::fromUtf8(f.readAll());
      if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
      const std::vector<QStringList> records = csvRecords(text);
      // Record 0 is the heading. Column 6 is the relative file, unique within a plan.
      for (std::size_t k = 1; k < records.size(); ++k)
        if (records[k].size() == summaryHead().size()) earlier[records[k][6]] = records[k];
    }
    for (std::size_t k = 0; k < m_plan.jobs.size(); ++k) {
      const RunListJob& j = m_plan.jobs[k];
      auto it = earlier.find(j.relativePath);
      if (it == earlier.end()) continue;
      const QStringList& row = it->second;
      // A kept file counts as much as a written one, so a list can be resumed several times in a
      // row.
      const bool passed = row[3] == RunListStateText(RunListResult::State::Written) ||
                          row[3] == RunListStateText(RunListResult::State::Kept);
      // The empty digest must be refused here: fileDigest gives an empty one for a file it cannot
      // open, and the two would match.
      if (!passed || row[9].toLatin1() != j.parametersDigest || row[7].isEmpty()) continue;
      // Last of the tests because it reads the whole file.
      if (fileDigest(j.filePath) != row[7].toLatin1()) continue;
      RunListResult& r = m_results[k];
      r.state = RunListResult::State::Kept;
      r.message = QStringLiteral("arquivo de uma execução anterior, com os mesmos parâmetros");
      bool number = false;
      r.rows = row[5].toLongLong(&number);
      if (!number) r.rows = -1;
      r.sha256 = row[7];
    }
  }
  // Kept jobs are reported before anything starts, and without a jobStarted for them.
  for (std::size_t k = 0; k < m_results.size(); ++k)
    if (m_results[k].state == RunListResult::State::Kept && jobFinished)
      jobFinished(int(k), m_results[k]);
  // If everything was kept, this calls finished before Start() returns.
  startNext();
}

void RunListRunner::Cancel() {
  if (m_done || m_cancelled) return;
  // Set before the kills, so that jobEnded takes the ended jobs for cancelled and startNext
  // launches no more.
  m_cancelled = true;
  for (std::size_t k = m_next; k < m_results.size(); ++k)
    if (m_results[k].state == RunListResult::State::Waiting)
      m_results[k].state = RunListResult::State::Cancelled;
  m_next = m_results.size();
  // kill() does not wait. The jobs come back through jobEnded, and the last of them brings the run
  // to finish().
  for (auto& w : m_running) w->process->kill();
  // With nothing running, no jobEnded will come to end the run.
  if (m_running.empty()) finish();
}

void RunListRunner::startNext() {
  // launch() can fail without adding to m_running; the loop then simply takes the next job.
  // m_cancelled is read at each turn because a callback may have called Cancel().
  while (!m_cancelled && int(m_running.size()) < m_workers && m_next < m_plan.jobs.size()) {
    const std::size_t k = m_next++;
    // Jobs kept from an earlier run are passed over here.
    if (m_results[k].state != RunListResult::State::Waiting) continue;
    launch(int(k));
  }
  if (m_running.empty() && !m_done) finish();
}

void RunListRunner::launch(int index) {
  const RunListJob& j = m_plan.jobs[std::size_t(index)];
  RunListResult& r = m_results[std::size_t(index)];
  r.state = RunListResult::State::Running;
  // For failures before a process exists: jobFinished comes without a jobStarted, and startNext
  // goes on with its loop.
  auto fail = [&](const QString& why) {
    r.state = RunListResult::State::Failed;
    r.message = why;
    if (jobFinished) jobFinished(index, r);
  };
  // A link in the output folder (a folder of the pattern, or the file itself) would take the
  // file out of it: the deepest folder of the path that exists must be inside.
  const QString root = QFileInfo(m_plan.outputFolder).canonicalFilePath();
  const QString folder = QFileInfo(j.filePath).absolutePath();
  QString existing = folder;
  // If only /saida/01 exists, the folder /saida/01/2024-03 is shortened to /saida/01, whose real
  // path is then compared with the root's.
  while (!QFileInfo::exists(existing) && existing.size() > root.size())
    existing = QFileInfo(existing).absolutePath();
  const QString real = QFileInfo(existing).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, so an output folder removed since
  // the plan was made also ends here.
  if (root.isEmpty() || QFileInfo(j.filePath).isSymLink() ||
      !(real == root || real.startsWith(root + u'/')))
    return fail(QStringLiteral("o arquivo não foi gravado: '%1' passa por um link para fora "
                               "da pasta de saída.")
                    .arg(j.relativePath));
  // What a process killed in an earlier run left beside the file.
  removeTemporaries(j.filePath);
  // Comes after the link check, so no folder is made through a link that leads outside.
  if (!QDir().mkpath(folder))
    return fail(QStringLiteral("a pasta '%1' não pode ser criada.").arg(folder));
  auto w = std::make_unique<Worker>();
  w->index = index;
  w->process = std::make_unique<QProcess>();
  QProcess* p = w->process.get();
  p->setProcessEnvironment(processEnvironment(m_env));
  // A job that reads its input gets the end at once and does not wait for an answer.
  p->setStandardInputFile(QProcess::nullDevice());
  // A process group of its own (the terminal's Ctrl+C reaches the list, which ends the jobs
  // itself), and the job ends with the list if the list is killed.
  p->setChildProcessModifier([] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  });
  Worker* raw = w.get();
  QObject::connect(p, &QProcess::finished, this, [this, raw] { jobEnded(*raw); });
  QObject::connect(p, &QProcess::errorOccurred, this, [this, raw](QProcess::ProcessError e) {
    // A process that fails to start sends no finished signal. Other errors, such as a crash, come
    // with finished as well and would end the job twice.
    if (e == QProcess::FailedToStart) jobEnded(*raw);
  });
  // Entered before the start, because jobEnded looks the worker up in m_running.
  m_running.push_back(std::move(w));
  if (jobStarted) jobStarted(index);
  raw->clock.start();
  raw->started = QDateTime::currentDateTime();
  // The last step: if the start fails at once, jobEnded may run inside this call and free the
  // worker, so raw must not be used after it.
  p->start(m_env.program, commonArgs(m_env, m_plan.today) + j.batchArgs);
}

void RunListRunner::jobEnded(Worker& worker) {
  const int index = worker.index;
  const RunListJob& j = m_plan.jobs[std::size_t(index)];
  RunListResult& r = m_results[std::size_t(index)];
  QProcess& p = *worker.process;
  r.seconds = double(worker.clock.nsecsElapsed()) / 1e9;
  const QString err = QString::fromUtf8(p.readAllStandardError());
  // A crash or kill leaves no meaningful exit code, so the result gets -1.
  const bool normal =
      p.error() != QProcess::FailedToStart && p.exitStatus() == QProcess::NormalExit;
  r.exitStatus = normal ? p.exitCode() : -1;
  // A job stopped by a cancel after its file was put in place made it whole: the writer renames
  // only a complete file.
  const QFileInfo file(j.filePath);
  // A file from an earlier run is older than started and does not count. A process that ended by
  // itself must also have returned 0; one that was killed has no code to ask for.
  const bool madeNow =
      file.exists() && file.lastModified() >= worker.started && (!normal || p.exitCode() == 0);
  if (m_cancelled && !madeNow) {
    r.state = RunListResult::State::Cancelled;
    r.message = QStringLiteral("cancelado antes de terminar");
    removeTemporaries(j.filePath);
  } else if (m_cancelled || (normal && p.exitCode() == 0 && file.exists())) {
    r.state = RunListResult::State::Written;
    static const QRegularExpression rows(QStringLiteral("\\((\\d+) registro\\(s\\)\\)"));
    const QRegularExpressionMatch m = rows.match(err);
    // "(120 registro(s))" in the error output gives 120; without such a note the count is -1, for
    // unknown.
    r.rows = m.hasMatch() ? m.captured(1).toLongLong() : -1;
    // Taken from the file on disk; a later resume compares the file with this value.
    r.sha256 = QString::fromLatin1(fileDigest(j.filePath));
    // Warnings (fields the title does not use, last values not kept) stay with the job.
    QStringList notes;
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      if (line.startsWith(QLatin1String("Aviso:"))) notes << line;
    r.message = notes.join(QLatin1Char(' '));
  } else {
    r.state = RunListResult::State::Failed;
    QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Warnings did not stop the job, so they are left out of the reason for the failure.
    lines.removeIf([](const QString& l) { return l.startsWith(QLatin1String("Aviso:")); });
    if (p.error() == QProcess::FailedToStart)
      r.message =
          QStringLiteral("o processo do trabalho não pôde ser iniciado (%1).").arg(p.errorString());
    else if (!normal)
      r.message = QStringLiteral("o processo do trabalho terminou de forma anormal.");
    else if (lines.isEmpty())
      r.message = QStringLiteral("o relatório não foi gravado (situação %1).").arg(p.exitCode());
    else
      r.message = lines.join(QLatin1Char(' '));
    removeTemporaries(j.filePath);
  }
  // The process goes after its signal has been handled.
  auto it = std::find_if(m_running.begin(), m_running.end(),
                         [&](const auto& w) { return w.get() == &worker; });
  // Held to the end of the function, so worker stays valid after m_running has let it go.
  std::unique_ptr<Worker> done = std::move(*it);
  m_running.erase(it);
  done->process->disconnect(this);
  done->process.release()->deleteLater();
  // By now the result is complete and the worker is out of m_running, so the callback sees the
  // state after the job.
  if (jobFinished) jobFinished(index, r);
  writeSummary(false);
  // Fills the free place, or ends the run if this was the last job.
  startNext();
}

void RunListRunner::writeSummary(bool force) {
  // At most one write a second while jobs end quickly. finish() forces the last one, so no final
  // state is lost.
  if (!force && m_sinceSummary.elapsed() < 1000) return;
  m_sinceSummary.restart();
  try {
    // Holds a row for each job, also those that wait or run, so a run cut short leaves a summary
    // to resume from.
    CheckedFile::WriteWhole(RunListSummaryPath(m_plan.outputFolder),
                            RunListSummary(m_plan, m_results));
    m_summaryFailure.clear();
  } catch (const Exception& e) {
    // A summary that cannot be written does not stop the jobs. The text is kept for ExitStatus,
    // and a later write that succeeds clears it.
    m_summaryFailure = e.Message();
  }
}

void RunListRunner::finish() {
  if (m_done) return;
  m_done = true;
  // Written before the callback, so that whoever is told finds the final summary and the right
  // exit status.
  writeSummary(true);
  if (finished) finished();
}
