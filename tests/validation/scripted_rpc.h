#pragma once

// A stand-in application server on 127.0.0.1 that answers JSON-RPC calls from a script, for
// the replies the real server never gives (maps out of order, a date with a time of day,
// error replies). It records every call it receives.

#include "tests/appserver/support.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

class ScriptedRpcServer {
public:
  struct Call {
    QString method;
    QJsonArray params;
  };
  // The result of a call (a data packet object), or an error object when error is set.
  struct Answer {
    QJsonObject result;
    QJsonObject error;
  };
  using Script = std::function<Answer(const Call& call)>;

  explicit ScriptedRpcServer(Script script);
  ScriptedRpcServer(const ScriptedRpcServer&) = delete;
  ScriptedRpcServer& operator=(const ScriptedRpcServer&) = delete;

  int Port() const { return m_server.Port(); }
  std::vector<Call> Calls();

  // Packets as the screen's client data sets take them.
  struct Map {
    QDate first;
    QDate last;
    QString name;
    double firstTime = 0;  // fraction of a day added to the first date
  };
  static QJsonObject MapPacket(const std::vector<Map>& maps);
  static QJsonObject BookPacket(const std::vector<std::pair<QString, QString>>& books);
  static Answer Error(int code, const QString& message);

private:
  std::string answer(const std::string& body);
  Script m_script;
  std::mutex m_mutex;
  std::vector<Call> m_calls;
  testsupport::ScriptedServer m_server;  // last: its threads call answer()
};
