// Limits that hold across connections, over real sockets on 127.0.0.1: the
// bytes of request bodies held at once by all connections and by one client
// address, counted as they arrive, and the open connections of one client
// address; behind a trusted proxy, the client each request is counted under.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/httpserver/refusals.h"
#include "net/server.h"
#include "support/http_client.h"

namespace velt::net {
namespace {

using testing::HttpClient;
using testing::RawConnection;

// The proxy of these tests connects from 127.0.0.1, the system's choice;
// other clients from other loopback addresses.
constexpr char kProxy[] = "127.0.0.1";
constexpr char kOtherPeer[] = "127.0.0.2";

ServerOptions trusting_the_proxy() {
  ServerOptions options;
  options.trusted_proxies = TrustedProxies::parse(kProxy).value();
  return options;
}

class LimitedServer {
 public:
  explicit LimitedServer(ServerOptions options) {
    auto router = std::make_shared<Router>();
    Group root = router->group("/");
    root.post("/echo", [](Context& ctx) { ctx.respond(201, ctx.body()); });
    root.get("/hello", [](Context& ctx) { ctx.respond(200, "hello"); });
    root.get("/client", [](Context& ctx) { ctx.respond(200, ctx.client_ip()); });
    options.host = "127.0.0.1";
    options.port = "0";
    options.network_threads = 2;
    options.worker_threads = 2;
    options.refusals = http::api_refusals();
    server_ = std::make_unique<Server>(router, options);
    const Result<void> listened = server_->listen();
    EXPECT_TRUE(listened.ok()) << (listened ? "" : listened.error().message);
    runner_ = std::thread([this] { server_->run(); });
  }
  ~LimitedServer() {
    server_->stop();
    runner_.join();
  }
  unsigned short port() const { return server_->port(); }
  size_t body_bytes_held() const { return server_->body_bytes_held(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

std::string post(size_t length, std::string_view extra_headers = "") {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         std::string(extra_headers) + "\r\n";
}

// Waits (as long as a client waits for an answer) until the server holds
// `bytes` of request bodies: a client's bytes count once the server has
// read them, which the client cannot see.
bool eventually_holds(const LimitedServer& server, size_t bytes) {
  const auto until = std::chrono::steady_clock::now() + testing::kDefaultWait;
  while (server.body_bytes_held() != bytes) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void expect_busy(RawConnection& connection, const std::optional<testing::HttpResponse>& answer,
                 const char* what) {
  ASSERT_TRUE(answer) << what;
  EXPECT_EQ(answer->status, 503) << what;
  EXPECT_EQ(answer->body,
            R"({"result":null,"error":"Servidor ocupado: hay demasiados datos de peticiones )"
            R"(en curso, intente de nuevo en unos segundos"})")
      << what;
  EXPECT_EQ(answer->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer->header("Retry-After"), "1");
  EXPECT_EQ(answer->header("Connection"), "close");
  bool closed = false;
  connection.read_until_closed(&closed);
  EXPECT_TRUE(closed) << what;
}

// Before: a declared length (or a chunk size) was held from its header on,
// so connections that announced bodies and sent nothing turned everyone
// else's bodies away.
TEST(HttpLimits, AnnouncedBodiesHoldNothingUntilTheirBytesArrive) {
  ServerOptions options;
  options.max_body_bytes = 4096;
  options.max_body_bytes_total = 6000;
  LimitedServer server(options);

  // Each waits for "100 Continue", which it gets once its header is in.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (const std::string& head :
       {post(4000, "Expect: 100-continue\r\n"), post(4000, "Expect: 100-continue\r\n"),
        std::string("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Expect: 100-continue\r\n\r\n")}) {
    silent.push_back(std::make_unique<RawConnection>(server.port()));
    silent.back()->send(head);
    auto go_on = silent.back()->read_response();
    ASSERT_TRUE(go_on);
    ASSERT_EQ(go_on->status, 100);
  }
  silent.back()->send("FA0\r\n");  // a chunk of 4000 bytes, none of them sent
  EXPECT_EQ(server.body_bytes_held(), 0u);

  RawConnection other(server.port());
  other.send(post(4000) + std::string(4000, 'a'));
  auto answer = other.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body.size(), 4000u);
}

TEST(HttpLimits, BodyBytesAreChargedAsTheyArriveAgainstTheServerAndTheClient) {
  struct Case {
    const char* what;
    size_t total;
    size_t per_client;
    size_t next_body;  // sent whole while 3500 bytes of another body are held
    int status;
  };
  const Case cases[] = {
      {"past what all connections may hold", 6000, 1 << 20, 3000, 503},
      {"past what one client address may hold", 1 << 20, 5000, 2000, 503},
      {"within both", 8000, 6000, 2000, 201},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    options.max_body_bytes = 4096;
    options.max_body_bytes_total = c.total;
    options.max_body_bytes_per_client = c.per_client;
    LimitedServer server(options);

    RawConnection slow(server.port());
    slow.send(post(4000) + std::string(3500, 'a'));
    ASSERT_TRUE(eventually_holds(server, 3500)) << c.what;

    RawConnection next(server.port());
    next.send(post(c.next_body) + std::string(c.next_body, 'b'));
    auto answer = next.read_response();
    if (c.status == 503) {
      expect_busy(next, answer, c.what);
    } else {
      ASSERT_TRUE(answer) << c.what;
      EXPECT_EQ(answer->status, c.status) << c.what;
    }

    slow.send(std::string(500, 'a'));
    auto completed = slow.read_response();
    ASSERT_TRUE(completed) << c.what;
    EXPECT_EQ(completed->status, 201) << c.what;
    EXPECT_EQ(completed->body.size(), 4000u) << c.what;
    // Answered: every byte is given back.
    EXPECT_TRUE(eventually_holds(server, 0)) << c.what;
  }
}

TEST(HttpLimits, ABodyThatCouldNeverBeHeldIsRefusedBeforeItIsSent) {
  ServerOptions options;
  options.max_body_bytes = 8192;
  options.max_body_bytes_per_client = 3000;
  LimitedServer server(options);
  RawConnection connection(server.port());
  connection.send(post(4000, "Expect: 100-continue\r\n"));
  expect_busy(connection, connection.read_response(), "a length past the client's share");
}

TEST(HttpLimits, ABodyThatTricklesInIsCutByTheReadTimeout) {
  ServerOptions options;
  options.read_timeout = std::chrono::milliseconds(300);
  LimitedServer server(options);
  RawConnection connection(server.port());
  connection.send(post(1000));
  // A byte every 20 ms would take 20 s for the body: the whole request has
  // 300 ms.
  size_t sent = 0;
  while (sent < 1000 && connection.send("x")) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool closed = false;
  EXPECT_EQ(connection.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(sent, 1000u);
  EXPECT_TRUE(eventually_holds(server, 0)) << "the bytes read were given back";
}

TEST(HttpLimits, PastItsShareAClientsNewConnectionIsClosedAtOnce) {
  ServerOptions options;
  options.max_connections_per_client = 2;
  LimitedServer server(options);
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<HttpClient>(server.port()));
    EXPECT_EQ(held.back()->get("/hello").status, 200);  // started and counted
  }

  RawConnection third(server.port());
  third.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(third.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
  // The two held connections still serve.
  for (auto& client : held) EXPECT_EQ(client->get("/hello").status, 200);

  // Once one of them is gone its place is free; the server learns of the
  // close asynchronously, so a few tries are allowed.
  held.pop_back();
  bool served = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!served && std::chrono::steady_clock::now() < deadline) {
    RawConnection next(server.port());
    next.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answer = next.read_response();
    served = answer && answer->status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST(HttpLimits, EachRequestOfATrustedProxyIsCountedUnderTheClientItNames) {
  LimitedServer server(trusting_the_proxy());
  struct Case {
    const char* what;
    const char* source;
    const char* headers;
    const char* client;
  };
  const Case cases[] = {
      {"a client the proxy names", kProxy, "X-Forwarded-For: 203.0.113.5\r\n", "203.0.113.5"},
      {"the proxy naming nobody", kProxy, "", "127.0.0.1"},
      {"behind the proxy, what its client forged", kProxy,
       "X-Forwarded-For: 198.51.100.1\r\nX-Forwarded-For: 203.0.113.5\r\n", "203.0.113.5"},
      {"an untrusted peer that forges the header", kOtherPeer, "X-Forwarded-For: 203.0.113.5\r\n",
       "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(server.port(), testing::kDefaultWait, c.source);
    connection.send(std::string("GET /client HTTP/1.1\r\nHost: x\r\n") + c.headers + "\r\n");
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, c.client);
  }
  // A proxy keeps its connections open for the next request, whoever's it
  // is: each request is its own client's.
  RawConnection kept(server.port());
  for (const char* client : {"203.0.113.5", "203.0.113.6", "2001:db8::7"}) {
    kept.send(std::string("GET /client HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: ") + client +
              "\r\n\r\n");
  }
  for (const char* client : {"203.0.113.5", "203.0.113.6", "2001:db8::7"}) {
    const auto answer = kept.read_response();
    ASSERT_TRUE(answer) << client;
    EXPECT_EQ(answer->body, client);
  }
}

// A proxy's connections carry the requests of all its clients: counted as
// one client's they would shut the whole store out at the per-client cap.
TEST(HttpLimits, ATrustedProxysConnectionsAreNoClientsShare) {
  ServerOptions options = trusting_the_proxy();
  options.max_connections_per_client = 2;
  LimitedServer server(options);
  std::vector<std::unique_ptr<HttpClient>> through_proxy;
  for (int i = 0; i < 4; ++i) {
    through_proxy.push_back(std::make_unique<HttpClient>(server.port()));
    EXPECT_EQ(through_proxy.back()->get("/hello", {{"X-Forwarded-For", "203.0.113.5"}}).status, 200)
        << i;
  }
  std::vector<std::unique_ptr<HttpClient>> direct;
  for (int i = 0; i < 2; ++i) {
    direct.push_back(
        std::make_unique<HttpClient>(server.port(), testing::kDefaultWait, kOtherPeer));
    EXPECT_EQ(direct.back()->get("/hello").status, 200) << i;
  }
  RawConnection over(server.port(), testing::kDefaultWait, kOtherPeer);
  over.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(over.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
  for (auto& client : through_proxy) EXPECT_EQ(client->get("/hello").status, 200);
}

TEST(HttpLimits, ABodyThroughATrustedProxyCountsAgainstItsOwnClientsShare) {
  struct Case {
    const char* what;
    const char* source;
    const char* forwarded_for;  // of the next request
    int status;
  };
  // 3500 bytes of a body sent for 203.0.113.5 through the proxy are held
  // while the next request sends 2000, with a share of 5000 per client.
  const Case cases[] = {
      {"the same client again", kProxy, "203.0.113.5", 503},
      {"another client of the proxy", kProxy, "203.0.113.6", 201},
      {"an untrusted peer that names the client", kOtherPeer, "203.0.113.5", 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerOptions options = trusting_the_proxy();
    options.max_body_bytes = 4096;
    options.max_body_bytes_per_client = 5000;
    LimitedServer server(options);

    RawConnection slow(server.port());
    slow.send(post(4000, "X-Forwarded-For: 203.0.113.5\r\n") + std::string(3500, 'a'));
    ASSERT_TRUE(eventually_holds(server, 3500));

    RawConnection next(server.port(), testing::kDefaultWait, c.source);
    next.send(post(2000, std::string("X-Forwarded-For: ") + c.forwarded_for + "\r\n") +
              std::string(2000, 'b'));
    auto answer = next.read_response();
    if (c.status == 503) {
      expect_busy(next, answer, c.what);
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
    }
    slow.send(std::string(500, 'a'));
    auto completed = slow.read_response();
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->status, 201);
    EXPECT_TRUE(eventually_holds(server, 0));
  }
}

}  // namespace
}  // namespace velt::net
