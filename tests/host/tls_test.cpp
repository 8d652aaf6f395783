// HTTPS to the application server: HAProxy of the test's own terminating TLS with
// certificates of a CA the test makes, in front of a server on a demo database. The client
// verifies the chain and the host, and a certificate that fails is refused with why.

#include "appserver/embedded.h"

#include "host/host_settings.h"
#include "platform/base/exceptions.h"
#include "platform/data/datapacket.h"
#include "platform/db/demodatabase.h"
#include "platform/kit/environment.h"
#include "platform/kit/netconnection.h"
#include "tests/engines/database_servers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Runs openssl inside dir, so the relative file names in args land there. False covers a program
// that does not start, one still running after 30 seconds and an exit code other than 0.
bool Run(const QString& dir, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"), args);
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

// Replaces what the file held. The file is closed when f goes out of scope, so a process started
// after this call reads the whole text.
void WriteFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(text);
}

// A CA (its certificate in NAME.pem) and certificates it signs for the names given; each
// certificate with its key in one PEM, as HAProxy takes it.
class TestCa {
public:
  // Makes a self-signed CA with a P-256 key and no passphrase, so openssl does not stop to ask for
  // one. A failure does not throw; it is kept for Ok(), which has to be asked before Issue().
  TestCa(const QString& dir, const QString& name) : m_dir(dir), m_name(name) {
    m_ok = Run(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "30",
                     "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }
  bool Ok() const { return m_ok; }
  QString Certificate() const { return m_dir + "/" + m_name + ".pem"; }
  // A server certificate for subjectAltName (e.g. "IP:127.0.0.1,DNS:localhost").
  QString Issue(const QString& file, const QString& altNames) {
    // The names go into an extension file because "openssl x509 -req" does not carry extensions
    // over from the request unless told to. Clients match the host against subjectAltName, so
    // without it the certificate would name no usable address.
    const QString ext = m_dir + "/" + file + ".ext";
    WriteFile(ext, ("subjectAltName=" + altNames + "\nextendedKeyUsage=serverAuth\n").toUtf8());
    // Two steps: a new key with its request, then the CA's signature on that request. The && skips
    // the signing when the request could not be made.
    const bool ok =
        Run(m_dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", file + ".key", "-out", file + ".csr", "-subj", "/CN=" + file}) &&
        Run(m_dir, {"x509", "-req", "-in", file + ".csr", "-CA", m_name + ".pem", "-CAkey",
                    m_name + ".key", "-CAcreateserial", "-out", file + ".crt", "-days", "30",
                    "-extfile", file + ".ext"});
    if (!ok) return {};
    QFile crt(m_dir + "/" + file + ".crt"), key(m_dir + "/" + file + ".key");
    crt.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    const QString pem = m_dir + "/" + file + ".pem";
    // The certificate goes first and its key after it. The separate .crt and .key files stay in
    // the directory, and the test of the server's own TLS loads them by name.
    WriteFile(pem, crt.readAll() + key.readAll());
    return pem;
  }

private:
  QString m_dir, m_name;
  bool m_ok = false;
};

// The servers are started once for the suite and shared by its tests. The suite's setup notes in
// Shared what is missing or failed, and SetUp turns that into a skip or a failure of each test.
class Tls : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s = new Shared;
    // A machine without HAProxy skips these tests instead of failing them. The return comes before
    // anything is started, which is why the teardown has to cope with a null server.
    if (!QFile::exists(QStringLiteral("/usr/sbin/haproxy"))) {
      s->why = "haproxy is not installed";
      return;
    }
    const QString dir = s->dir.path();
    TestCa site(dir, QStringLiteral("ca-do-site")), foreign(dir, QStringLiteral("outra-ca"));
    if (!site.Ok() || !foreign.Ok()) {
      s->failure = "openssl could not make the test's CAs";
      return;
    }
    s->ca = site.Certificate();
    const QString good = site.Issue(QStringLiteral("balancer"), "IP:127.0.0.1,DNS:localhost");
    const QString otherHost = site.Issue(QStringLiteral("outro"), "DNS:outro.intranet");
    const QString unsigned_ = foreign.Issue(QStringLiteral("estranho"), "IP:127.0.0.1");

    appserver::ServerOptions options;
    options.database.engine = DatabaseSettings::Engine::SQLite;
    options.database.path = s->dir.filePath(QStringLiteral("empresa.db"));
    // The database file has to be filled before the server starts on it.
    CreateDemoDatabase(options.database);
    s->server = appserver::Server::Start(options);
    // The application server's own port, without TLS. It is HAProxy's backend and also the "server
    // without TLS" of the tests.
    s->plain = s->server->Port();

    QByteArray cfg =
        "global\n    maxconn 256\ndefaults\n    mode http\n    timeout connect 2s\n"
        "    timeout client 30s\n    timeout server 30s\n";
    // The order fixes what the ports mean in the tests: ports[0] the good certificate, ports[1]
    // the one for another host, ports[2] the one of the foreign CA. ports[3], set below, has no
    // certificate.
    const QString pems[] = {good, otherHost, unsigned_};
    for (int i = 0; i < 3; ++i) {
      s->ports[i] = testservers::FreeLoopbackPort();
      cfg += QStringLiteral(
                 "frontend f%1\n    bind 127.0.0.1:%2 ssl crt %3\n"
                 "    default_backend app\n")
                 .arg(i)
                 .arg(s->ports[i])
                 .arg(pems[i])
                 .toUtf8();
    }
    // The three TLS frontends share this backend, so they differ in nothing but the certificate
    // they present.
    cfg += QStringLiteral("backend app\n    server a 127.0.0.1:%1\n").arg(s->plain).toUtf8();
    // A balancer whose only server is down: HAProxy answers 503 itself.
    s->ports[3] = testservers::FreeLoopbackPort();
    // The server line points at a free port where nothing listens. With "fall 1" a single failed
    // check, repeated at 100 ms intervals, is enough to mark it down. The bind has no "ssl", so
    // clients reach this frontend over plain HTTP.
    cfg += QStringLiteral(
               "frontend nenhum\n    bind 127.0.0.1:%1\n    default_backend morto\n"
               "backend morto\n    server m 127.0.0.1:%2 check inter 100ms fall 1\n")
               .arg(s->ports[3])
               .arg(testservers::FreeLoopbackPort())
               .toUtf8();
    WriteFile(dir + "/haproxy.cfg", cfg);
    s->haproxy.setProcessChannelMode(QProcess::MergedChannels);
    // -db keeps HAProxy in the foreground, so the QProcess stays tied to the running balancer and
    // can stop it in the teardown.
    s->haproxy.start(QStringLiteral("/usr/sbin/haproxy"), {"-db", "-f", dir + "/haproxy.cfg"});
    s->haproxy.waitForStarted(5000);
    QString last;
    // A started process is not yet a listening one, so the good port is asked until it reports no
    // problem. The pauses add up to 5 seconds (200 times 25 ms), besides up to 500 ms given to
    // each try. The loop also ends when HAProxy is no longer running, for instance after rejecting
    // its configuration.
    for (int i = 0; i < 200 && s->haproxy.state() == QProcess::Running; ++i) {
      last = RemoteServerProblem(QStringLiteral("127.0.0.1"), s->ports[0], 500, true, s->ca);
      if (last.isEmpty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Reached only when no try succeeded. The last problem and HAProxy's own output go into the
    // message, since the process itself is gone by the time the failure is read.
    s->failure = "haproxy did not answer over TLS (" + last.toStdString() +
                 "): " + s->haproxy.readAll().toStdString();
  }
  // The balancer is stopped before the server behind it. The server is null when the setup
  // returned early.
  static void TearDownTestSuite() {
    s->haproxy.terminate();
    if (!s->haproxy.waitForFinished(5000)) s->haproxy.kill();
    if (s->server) s->server->Stop();
    delete s;
  }
  // A skip or a fatal failure here keeps the test body from running. The environment is saved
  // because Call() and some tests write to the global settings.
  void SetUp() override {
    if (!s->why.empty()) GTEST_SKIP() << s->why;
    ASSERT_TRUE(s->failure.empty()) << s->failure;
    m_saved = Environment();
  }
  void TearDown() override { Environment() = m_saved; }

  // One call over HTTPS; the error's message when it failed.
  static QString Call(const QString& host, int port, const QString& caFile, bool tls = true) {
    // The connection below is given only name, host and port; whether to use TLS and which CA to
    // trust go through the global environment, so they are set before the connection is made.
    Environment().tls = tls;
    Environment().caFile = caFile;
    TNetConnection c;
    c.ServerName = QStringLiteral("LRC47300.rdmRegApurContrib");
    c.Host = host;
    c.Port = port;
    try {
      const QVariant r = c.AppServer().Invoke(QStringLiteral("GetLivroMag"), {QStringLiteral("T")});
      // An empty string means success, so a reply of the wrong type must return some text to count
      // as a failure.
      return r.canConvert<DataPacket>() ? QString() : QStringLiteral("not a data packet");
    } catch (const EServerError& e) {
      return e.Message();
    }
  }

  // Members are destroyed in reverse order, so dir, declared first, goes last: the database, the
  // certificates and the configuration outlive the server and HAProxy that use them.
  struct Shared {
    QTemporaryDir dir;
    std::unique_ptr<appserver::Server> server;
    QProcess haproxy;
    QString ca;
    int plain = 0;
    int ports[4] = {};
    std::string why;      // what is not installed here: skipped
    std::string failure;  // what failed to start: failed
  };
  static Shared* s;
  EnvironmentSettings m_saved;
};
Tls::Shared* Tls::s = nullptr;

TEST_F(Tls, TheSitesCertificateIsTakenAndEveryOtherRefusedWithWhy) {
  struct Case {
    const char* what;
    QString host;
    int port;
    QString caFile;
    QString message;  // empty: the call is answered
  };
  const QString refused =
      QStringLiteral("O certificado do servidor de aplicação em %1 foi recusado: ");
  const QString where = QStringLiteral("127.0.0.1:%1");
  // An empty caFile leaves the check to the system's store, which does not hold a CA made minutes
  // ago. The two rows for ports[0] with the site's CA use both names in the certificate, the
  // address and localhost.
  const Case cases[] = {
      {"the site's CA, by address", "127.0.0.1", s->ports[0], s->ca, {}},
      {"the site's CA, by name", "localhost", s->ports[0], s->ca, {}},
      {"the system's store does not know the site's CA",
       "127.0.0.1",
       s->ports[0],
       {},
       refused.arg(where.arg(s->ports[0])) +
           "o certificado não foi emitido por uma autoridade confiável."},
      {"a certificate of another host", "127.0.0.1", s->ports[1], s->ca,
       refused.arg(where.arg(s->ports[1])) +
           "o certificado é de outro servidor (não nomeia este endereço)."},
      {"a certificate another CA signed", "127.0.0.1", s->ports[2], s->ca,
       refused.arg(where.arg(s->ports[2])) +
           "o certificado não foi emitido por uma autoridade confiável."},
      {"a server without TLS", "127.0.0.1", s->plain, s->ca,
       QStringLiteral("Não foi possível estabelecer a conexão segura (TLS) com o servidor de "
                      "aplicação em 127.0.0.1:%1: o servidor não respondeu em TLS (HTTPS).")
           .arg(s->plain)},
      {"a CA file that is not there", "127.0.0.1", s->ports[0], s->dir.filePath("nada.pem"),
       QStringLiteral("O arquivo da autoridade certificadora '%1' (caFile) não pôde ser lido.")
           .arg(s->dir.filePath("nada.pem"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.host, c.port, c.caFile), c.message);
  }
}

TEST_F(Tls, TheStartsHealthCheckNamesACertificateThatFails) {
  // RemoteServerProblem gives the bare reason, without the address and the final full stop that a
  // failed call's message carries.
  EXPECT_EQ(RemoteServerProblem("127.0.0.1", s->ports[0], 3000, true, s->ca), QString());
  EXPECT_EQ(RemoteServerProblem("127.0.0.1", s->ports[2], 3000, true, s->ca),
            "o certificado foi recusado: o certificado não foi emitido por uma autoridade "
            "confiável");
  EXPECT_EQ(RemoteServerProblem("127.0.0.1", s->plain, 3000, true, s->ca),
            "o servidor não respondeu em TLS (HTTPS)");
}

// A site without a balancer: lrc-appserver serves HTTPS itself with the site's certificate.
TEST_F(Tls, TheServerTerminatesTlsItselfWithACertificateAndItsKey) {
  appserver::ServerOptions options;
  options.database.engine = DatabaseSettings::Engine::SQLite;
  options.database.path = s->dir.filePath(QStringLiteral("empresa.db"));
  // Here the certificate and its key are passed as two files, not as the joined PEM that HAProxy
  // takes.
  options.tlsCertificate = s->dir.filePath(QStringLiteral("balancer.crt"));
  options.tlsKey = s->dir.filePath(QStringLiteral("balancer.key"));
  const auto server = appserver::Server::Start(options);
  const int port = server->Port();
  EXPECT_EQ(Call(QStringLiteral("127.0.0.1"), port, s->ca), QString());
  EXPECT_EQ(Call(QStringLiteral("localhost"), port, s->ca), QString());
  EXPECT_EQ(RemoteServerProblem("127.0.0.1", port, 3000, true, s->ca), QString());
  // Nothing in clear: a plain HTTP call gets no answer.
  Environment().tls = false;
  // Only the presence of a problem is checked, not its wording.
  EXPECT_NE(RemoteServerProblem("127.0.0.1", port, 1000, false, {}), QString());
  server->Stop();

  // A key that is not the certificate's, or a certificate without its key, does not start.
  struct Bad {
    QString certificate, key, why;
  };
  // The first row pairs two readable files that do not belong together, the second leaves the key
  // out, and the third names a certificate file that was never made.
  const Bad bad[] = {
      {s->dir.filePath("outro.crt"), s->dir.filePath("balancer.key"), "não é a do certificado"},
      {s->dir.filePath("balancer.crt"), {}, "informe o certificado e a chave"},
      {s->dir.filePath("nada.crt"), s->dir.filePath("balancer.key"), "não pôde ser lido"},
  };
  for (const Bad& b : bad) {
    options.tlsCertificate = b.certificate;
    options.tlsKey = b.key;
    try {
      // A start that wrongly succeeds is stopped at once and recorded as a non-fatal failure, so
      // the remaining rows still run.
      appserver::Server::Start(options)->Stop();
      ADD_FAILURE() << "started with " << b.certificate.toStdString();
    } catch (const std::exception& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(b.why)) << e.what();
    }
  }
}

// A balancer without a server up is told apart from a server that stops.
TEST_F(Tls, ABalancerWithoutAServerIsNamedAsSuch) {
  // Once its health check has marked the server down, HAProxy answers 503 at once.
  const QString none =
      "nenhum servidor de aplicação está disponível (o balanceador não tem servidor ativo)";
  QString problem;
  // Until the health check has marked the server down the answer may be a different one, so the
  // question is repeated, with up to 50 pauses of 100 ms.
  for (int i = 0; i < 50 && problem != none; ++i) {
    problem = RemoteServerProblem("127.0.0.1", s->ports[3], 3000);
    if (problem != none) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(problem, none);
  // TLS is off for this call because the frontend speaks plain HTTP.
  EXPECT_EQ(Call(QStringLiteral("127.0.0.1"), s->ports[3], {}, false),
            QStringLiteral("Nenhum servidor de aplicação está disponível no momento. Tente de novo "
                           "em instantes; se persistir, avise o responsável pelos servidores."));
}

// The shipped balancer configuration with the site's certificate in place is one HAProxy
// takes (its TLS bind included).
TEST_F(Tls, TheShippedBalancerConfigurationTakesTheCertificate) {
  QFile in(QStringLiteral(LRC_SOURCE_DIR "/deploy/haproxy/lrc-appserver.cfg"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QString cfg = QString::fromUtf8(in.readAll());
  // Without this check a changed path in the shipped file would make the replacement below do
  // nothing, and HAProxy would be given a path outside the test's directory.
  ASSERT_TRUE(cfg.contains(QStringLiteral("ssl crt /etc/haproxy/lrc.pem")));
  cfg.replace(QStringLiteral("/etc/haproxy/lrc.pem"), s->dir.filePath("balancer.pem"));
  const QString path = s->dir.filePath("shipped.cfg");
  WriteFile(path, cfg.toUtf8());
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  // -c makes HAProxy check the configuration and exit, so its exit code is the verdict and no
  // ports are served.
  check.start(QStringLiteral("/usr/sbin/haproxy"), {"-c", "-f", path});
  ASSERT_TRUE(check.waitForFinished(30000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}

// Needs neither HAProxy nor certificates, so it stays outside the fixture and runs where the
// others are skipped.
TEST(TlsSettings, AnHttpsUrlOrTlsTrueMeansHttps) {
  struct Case {
    const char* server;
    bool tls;
    QString host;
    int port;
  };
  const Case cases[] = {
      {"url=https://balancer.intranet:8443\n", true, "balancer.intranet", 8443},
      {"url=https://balancer.intranet\n", true, "balancer.intranet", 443},
      {"url=https://balancer.intranet/\nport=8443\n", true, "balancer.intranet", 8443},
      {"url=http://[::1]:8211\n", false, "::1", 8211},
      {"url=balancer.intranet\nport=8443\ntls=true\ncaFile=/etc/lrc/ca.pem\n", true,
       "balancer.intranet", 8443},
      {"url=balancer.intranet\nport=8211\n", false, "balancer.intranet", 8211},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    QTemporaryDir dir;
    const QString ini = dir.filePath("host.ini");
    // The row's text comes right after mode=remote, so its lines are read as keys of the [server]
    // section.
    WriteFile(ini, QByteArray("[database]\npath=/x.db\n[server]\nmode=remote\n") + c.server);
    const HostSettings h = HostSettings::FromFile(ini);
    EXPECT_EQ(h.serverTls, c.tls);
    EXPECT_EQ(h.serverUrl, c.host);
    EXPECT_EQ(h.serverPort, c.port);
    EXPECT_TRUE(h.problem.isEmpty()) << h.problem.toStdString();
  }
}

}  // namespace
