/*
 * Answers JSON-RPC calls over HTTP from a script that the test supplies, and builds data packets
 * for such answers. A request body goes from m_server to answer(), which records the call, asks
 * the script and wraps its Answer in a reply carrying the request's id. The record in m_calls is
 * shared between the server's threads and the test, so both sides reach it under m_mutex.
 */
#include "tests/validation/scripted_rpc.h"

#include <QJsonDocument>

#include <string>

namespace {

// Counts days from 30 December 1899, which is day 0: 1 January 2025 becomes 45658. Earlier dates
// come out negative.
double OleDay(const QDate& d) {
  return static_cast<double>(QDate(1899, 12, 30).daysTo(d));
}

}  // namespace

ScriptedRpcServer::ScriptedRpcServer(Script script)
    : m_script(std::move(script)),
      m_server([this](const std::string& body) { return answer(body); }) {}

std::vector<ScriptedRpcServer::Call> ScriptedRpcServer::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

// A body that does not parse as a JSON object is still recorded, with an empty method and no
// params, and still reaches the script.
std::string ScriptedRpcServer::answer(const std::string& body) {
  const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
  Call call{request.value(QLatin1String("method")).toString(),
            request.value(QLatin1String("params")).toArray()};
  {
    // The lock covers only the record. The script runs after its release, so it may call Calls()
    // without a deadlock, but this mutex does not serialize its own state.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  const Answer scripted = m_script(call);
  QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                    {QStringLiteral("id"), request.value(QLatin1String("id"))}};
  // A non-empty error wins: the result is then left out, since a JSON-RPC reply carries one or the
  // other.
  if (!scripted.error.isEmpty())
    reply.insert(QStringLiteral("error"), scripted.error);
  else
    reply.insert(QStringLiteral("result"), scripted.result);
  const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
  return testsupport::ScriptedServer::JsonReply(json.toStdString());
}

QJsonObject ScriptedRpcServer::MapPacket(const std::vector<Map>& maps) {
  QJsonArray rows;
  // Only the first date takes a time of day: firstTime 0.5 on 1 January 2025 gives 45658.5, which
  // is noon.
  for (const Map& m : maps)
    rows.append(QJsonArray{OleDay(m.first) + m.firstTime, OleDay(m.last), m.name});
  return {{QStringLiteral("fields"),
           QJsonArray{QJsonObject{{"name", "DTINIPERIODO"}, {"type", "datetime"}},
                      QJsonObject{{"name", "DTFIMPERIODO"}, {"type", "datetime"}},
                      QJsonObject{{"name", "NMMAPAAPUR"}, {"type", "string"}, {"size", 30}}}},
          {QStringLiteral("rows"), rows}};
}

QJsonObject ScriptedRpcServer::BookPacket(const std::vector<std::pair<QString, QString>>& books) {
  QJsonArray rows;
  for (const auto& [code, name] : books) rows.append(QJsonArray{code, name});
  return {{QStringLiteral("fields"),
           QJsonArray{QJsonObject{{"name", "CDLIVROMAG"}, {"type", "string"}, {"size", 10}},
                      QJsonObject{{"name", "NMLIVROMAG"}, {"type", "string"}, {"size", 50}}}},
          {QStringLiteral("rows"), rows}};
}

ScriptedRpcServer::Answer ScriptedRpcServer::Error(int code, const QString& message) {
  return {{}, {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}};
}
