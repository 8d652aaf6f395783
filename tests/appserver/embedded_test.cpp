// The server run inside the calling process, as erp-host runs it by default.

#include "appserver/embedded.h"
#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace testsupport;

TEST(EmbeddedServer, ServesOnAFreeLoopbackPortUntilStopped) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  appserver::ServerOptions options;
  options.database = db.settings;
  auto server = appserver::Server::Start(options);
  // The options name no port, so the one in use has to be read back from the server.
  ASSERT_NE(server->Port(), 0);

  // There is no fixture here: the test keeps the settings itself and puts them back in its last
  // line.
  const EnvironmentSettings saved = Environment();
  Environment().webUrl = "127.0.0.1";
  Environment().webPort = server->Port();
  TNetConnection net;
  net.ServerName = kRegApurContribServerName;
  net.BeforeConnect = [](TNetConnection& c) {
    c.Host = WebURL();
    c.Port = WebPort();
  };
  TClientDataSet cds;
  DefineCdsLivroMag(cds);
  cds.SetData(CheckResultServ(GetLivroMag(net, "T"), true, 0));
  EXPECT_EQ(cds.FetchedCount(), 2);

  server->Stop();
  server->Stop();  // a second stop does nothing
  // The call itself raises when the server cannot be reached, so CheckResultServ is not needed to
  // see the failure.
  EXPECT_THROW(GetLivroMag(net, "T"), EServerError);
  Environment() = saved;
}

TEST(EmbeddedServer, StartFailsWithASentence) {
  appserver::ServerOptions options;
  options.database.path = "/nonexistent/lrc.db";
  try {
    appserver::Server::Start(options);
    // Reached only when Start returns; without it the test would pass with nothing thrown.
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível abrir o banco de dados da empresa (SQLite '/nonexistent/lrc.db').");
  }
  options.listenAddress = "not an address";
  EXPECT_THROW(appserver::Server::Start(options), std::runtime_error);
}

}  // namespace

namespace {

// Begun, the server listens at once while its threads open the database: a call made
// before Ready waits for them and is answered; a database they cannot open is Ready's
// failure, told again by a second Ready, the server stopped.
TEST(EmbeddedServer, BegunItAnswersACallMadeBeforeReadyAndReadyTellsAFailure) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  appserver::ServerOptions options;
  options.database = db.settings;
  // Kept across both halves of the test, since each points webPort at its own server.
  const EnvironmentSettings saved = Environment();
  TNetConnection net;
  net.ServerName = kRegApurContribServerName;
  net.BeforeConnect = [](TNetConnection& c) {
    c.Host = WebURL();
    c.Port = WebPort();
  };
  {
    auto server = appserver::Server::Begin(options);
    Environment().webUrl = "127.0.0.1";
    Environment().webPort = server->Port();
    TClientDataSet cds;
    DefineCdsLivroMag(cds);
    // Comes before Ready on purpose: the port is already open, and the call waits until the
    // database is.
    cds.SetData(CheckResultServ(GetLivroMag(net, "T"), true, 0));
    EXPECT_EQ(cds.FetchedCount(), 2);
    // The answered call has shown that the database opened, so Ready has no failure to tell.
    EXPECT_NO_THROW(server->Ready());
    server->Stop();
  }
  options.database.path = "/nonexistent/lrc.db";
  // Begin returns even with a database that cannot be opened; the failure comes out in Ready.
  auto failed = appserver::Server::Begin(options);
  Environment().webPort = failed->Port();
  // The second round shows that the failure is kept and not used up by the first Ready.
  for (int i = 0; i < 2; ++i) {
    try {
      failed->Ready();
      // Marks a Ready that returned normally, which the catch below would not notice.
      ADD_FAILURE() << "ready";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "Não foi possível abrir o banco de dados da empresa (SQLite '/nonexistent/lrc.db').");
    }
  }
  // The server that net last talked to has stopped, so this call must connect again. It reads the
  // failed server's port, where nothing answers any more.
  EXPECT_THROW(GetLivroMag(net, "T"), EServerError);
  Environment() = saved;
}

}  // namespace
