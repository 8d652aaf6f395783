#include "tests/validation/scripted_rpc.h"

#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

double OleDay(const QDate& d) {
  return static_cast<double>(QDate(1899, 12, 30).daysTo(d));
}

// Reads one HTTP request (head and Content-Length body) from fd; false when the peer closed.
bool ReadRequest(int fd, std::string& pending, std::string& body, const std::atomic<bool>& stop) {
  for (;;) {
    const std::size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t length = 0;
      const std::size_t at = head.find("content-length:");
      if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
      if (pending.size() >= end + 4 + length) {
        body = pending.substr(end + 4, length);
        pending.erase(0, end + 4 + length);
        return true;
      }
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (stop) return false;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

ScriptedRpcServer::ScriptedRpcServer(Script script) : m_script(std::move(script)) {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(m_listen, 16);
  socklen_t len = sizeof addr;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_acceptor = std::thread([this] {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_fds.push_back(fd);
      m_threads.emplace_back([this, fd] { serve(fd); });
    }
  });
}

ScriptedRpcServer::~ScriptedRpcServer() {
  m_stop = true;
  m_acceptor.join();
  for (std::thread& t : m_threads) t.join();
  for (int fd : m_fds) ::close(fd);
  ::close(m_listen);
}

std::vector<ScriptedRpcServer::Call> ScriptedRpcServer::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

void ScriptedRpcServer::serve(int fd) {
  std::string pending, body;
  while (ReadRequest(fd, pending, body, m_stop)) {
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    Call call{request.value(QLatin1String("method")).toString(),
              request.value(QLatin1String("params")).toArray()};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
    }
    const Answer answer = m_script(call);
    QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                      {QStringLiteral("id"), request.value(QLatin1String("id"))}};
    if (!answer.error.isEmpty())
      reply.insert(QStringLiteral("error"), answer.error);
    else
      reply.insert(QStringLiteral("result"), answer.result);
    const std::string json = QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Connection: keep-alive\r\nContent-Length: " +
        std::to_string(json.size()) + "\r\n\r\n" + json;
    if (::send(fd, response.data(), response.size(), MSG_NOSIGNAL) < 0) return;
  }
}

QJsonObject ScriptedRpcServer::MapPacket(const std::vector<Map>& maps) {
  QJsonArray rows;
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
