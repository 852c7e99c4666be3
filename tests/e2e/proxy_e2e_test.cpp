// The real executable behind a proxy it trusts (127.0.0.1) and beside
// clients that connect on their own from other loopback addresses: whom
// the login limit, the access lines and the connection cap count.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"
#include "support/text_search.h"

namespace velt::testing {
namespace {

// The proxy's address; an HttpClient given no source connects as this peer, as the proxy
// connections below rely on.
constexpr char kProxy[] = "127.0.0.1";

// Trusts only kProxy and appends the caller's settings after it.
ServerProcessOptions behind_the_proxy(Values more) {
  ServerProcessOptions o;
  o.server_values = {{"TrustedProxies", kProxy}};
  o.server_values.insert(o.server_values.end(), more.begin(), more.end());
  return o;
}

// A wrong password for a user of its own, so that only the client's count
// moves; the status of the answer.
int guess(unsigned short port, const std::string& source, const std::string& forwarded_for,
          int user) {
  // Connects from the given loopback source so the server sees that peer. The forwarded header is
  // sent only when one is given.
  HttpClient client(port, kDefaultWait, source);
  Headers headers;
  if (!forwarded_for.empty()) headers.emplace_back("X-Forwarded-For", forwarded_for);
  return client
      .post("/api/v4/auth/login",
            R"({"numuser":")" + std::to_string(user) + R"(","password":"x","folder":"EMPRESA1"})",
            headers)
      .status;
}

TEST(ProxyE2E, TheLoginLimitLocksOutTheForwardedClientOrAnUntrustedPeersOwnAddress) {
  ServerProcess server(
      behind_the_proxy({{"LoginMaxFailures", "2"}, {"LoginWindowSeconds", "600"}}));
  EXPECT_NE(server.log_text().find("TRUSTEDPROXIES CARGADO DESDE REGISTRO"), std::string::npos);
  server.write_script({exec_answer(ops::kAuthUserLogin, R"("text":"Clave incorrecta")")});
  struct Step {
    const char* what;
    const char* source;
    const char* forwarded_for;
    int status;
  };
  // Each step guesses for a new user, 101 to 110, so only the per-client count can lock.
  // X-Forwarded-For counts only when the peer is kProxy; from anyone else the peer's own address
  // is counted.
  const Step steps[] = {
      {"an untrusted peer forging a client", "127.0.0.2", "198.51.100.8", 400},
      {"its second guess, for the same client", "127.0.0.2", "198.51.100.8", 400},
      {"locked out under its own address", "127.0.0.2", "198.51.100.9", 429},
      {"the forged client was never counted", kProxy, "198.51.100.8", 400},
      {"a client of the proxy", kProxy, "203.0.113.1", 400},
      {"its second guess", kProxy, "203.0.113.1", 400},
      {"locked out", kProxy, "203.0.113.1", 429},
      {"another client of the proxy is not", kProxy, "203.0.113.2", 400},
      {"nor the proxy's own requests", kProxy, "", 400},
      {"nor a client that connects on its own", "127.0.0.3", "", 400},
  };
  int user = 100;
  for (const Step& s : steps) {
    EXPECT_EQ(guess(server.port(), s.source, s.forwarded_for, ++user), s.status) << s.what;
  }
  const std::string log = server.log_text();
  // Two lockouts in all, one for the untrusted peer and one for the proxy's client.
  EXPECT_EQ(count(log, "bloqueado el cliente "), 2u) << log;
  EXPECT_EQ(count(log, "bloqueado el cliente 127.0.0.2 "), 1u) << log;
  EXPECT_EQ(count(log, "bloqueado el cliente 203.0.113.1 "), 1u) << log;
  // Each access line names the client the request was counted under.
  const auto out = [&] { return server.stdout_text(); };
  ASSERT_TRUE(eventually_holds(out, "| 127.0.0.3 | POST")) << out();
  EXPECT_EQ(count(out(), "| 127.0.0.2 | POST"), 3u) << out();
  EXPECT_EQ(count(out(), "| 203.0.113.1 | POST"), 3u) << out();
  EXPECT_EQ(count(out(), "| 127.0.0.1 | POST"), 1u) << out();
  EXPECT_EQ(out().find("198.51.100.9"), std::string::npos) << out();
}

TEST(ProxyE2E, OnlyTheConnectionsOfAnUntrustedPeerAreCappedPerClient) {
  ServerProcess server(behind_the_proxy({{"MaxConnectionsPerClient", "1"}}));
  std::vector<std::unique_ptr<HttpClient>> proxy_connections;
  for (int i = 0; i < 3; ++i) {
    proxy_connections.push_back(std::make_unique<HttpClient>(server.port()));
    EXPECT_EQ(proxy_connections.back()->get("/api/v4/").status, 200) << i;
  }
  HttpClient direct(server.port(), kDefaultWait, "127.0.0.2");
  EXPECT_EQ(direct.get("/api/v4/").status, 200);
  RawConnection over(server.port(), kDefaultWait, "127.0.0.2");
  over.send("GET /api/v4/ HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(over.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
}

TEST(ProxyE2E, AnUnreadableTrustedProxyStopsTheStart) {
  ServerProcessOptions o;
  // A /33 prefix is past IPv4's 32, so reading the setting fails. The process exits with 1, writes
  // the same message to stderr and to the log, and never logs its start line.
  o.server_values = {{"TrustedProxies", "127.0.0.1, 10.0.0.0/33"}};
  // The server never listens, so the start does not wait for it.
  o.wait_until_listening = false;
  ServerProcess server(o);
  EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(20)), 1);
  const std::string said = "Error al leer la configuracion del registro, el servidor no inicia: " +
                           server.registry_path() +
                           ": TrustedProxies: cannot read \"10.0.0.0/33\": the prefix length "
                           "must be a number from 0 to 32\n";
  EXPECT_NE(server.stderr_text().find(said), std::string::npos) << server.stderr_text();
  EXPECT_NE(server.log_text().find(said), std::string::npos) << server.log_text();
  EXPECT_EQ(server.log_text().find("VELT Server Iniciado"), std::string::npos);
}

}  // namespace
}  // namespace velt::testing
