// Limits that hold across connections, over real sockets on 127.0.0.1: the
// bytes of request bodies held at once by all connections, and the open
// connections of one client address.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/httpserver/refusals.h"
#include "net/server.h"
#include "support/http_client.h"

namespace velt::net {
namespace {

using testing::HttpClient;
using testing::RawConnection;

class LimitedServer {
 public:
  explicit LimitedServer(ServerOptions options) {
    auto router = std::make_shared<Router>();
    Group root = router->group("/");
    root.post("/echo", [](Context& ctx) { ctx.respond(201, ctx.body()); });
    root.get("/hello", [](Context& ctx) { ctx.respond(200, "hello"); });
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

 private:
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

std::string post(size_t length, std::string_view extra_headers = "") {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         std::string(extra_headers) + "\r\n";
}

TEST(HttpLimits, BodiesHeldTogetherPastTheirLimitAreAnswered503) {
  ServerOptions options;
  options.max_body_bytes = 4096;
  options.max_body_bytes_total = 6000;
  LimitedServer server(options);

  // A declares 4000 bytes and waits for "100 Continue": from then on they
  // are held, sent or not.
  RawConnection slow(server.port());
  slow.send(post(4000, "Expect: 100-continue\r\n"));
  auto go_on = slow.read_response();
  ASSERT_TRUE(go_on);
  ASSERT_EQ(go_on->status, 100);

  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"a declared length past what is left", post(4000) + std::string(4000, 'b'), 503},
      {"a chunk past what is left",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" +
           std::string(3000, 'c') + "\r\n0\r\n\r\n",
       503},
      {"a body that fits beside it", post(1500) + std::string(1500, 'd'), 201},
      {"the same again: the last one was given back", post(1500) + std::string(1500, 'e'), 201},
  };
  for (const Case& c : cases) {
    RawConnection connection(server.port());
    connection.send(c.request);
    auto answer = connection.read_response();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    if (c.status == 503) {
      EXPECT_EQ(answer->body,
                R"({"result":null,"error":"Servidor ocupado: hay demasiados datos de peticiones )"
                R"(en curso, intente de nuevo en unos segundos"})")
          << c.what;
      EXPECT_EQ(answer->header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(answer->header("Connection"), "close");
      bool closed = false;
      connection.read_until_closed(&closed);
      EXPECT_TRUE(closed) << c.what;
    }
  }

  slow.send(std::string(4000, 'a'));
  auto answered = slow.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 201);
  EXPECT_EQ(answered->body.size(), 4000u);
  // Answered: its 4000 bytes are free again.
  RawConnection after(server.port());
  after.send(post(4000) + std::string(4000, 'f'));
  auto later = after.read_response();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 201);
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

}  // namespace
}  // namespace velt::net
