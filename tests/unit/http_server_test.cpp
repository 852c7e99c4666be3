// The server over real sockets on 127.0.0.1: keep-alive and HTTP/1.0, the
// size and time limits, bad input, and that a blocked handler holds only its
// own request.
#include "net/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/httpserver/refusals.h"
#include "app/middleware/cors.h"
#include "support/gate.h"
#include "support/http_client.h"

namespace velt::net {
namespace {

using testing::Gate;
using testing::HttpClient;
using testing::RawConnection;

// Polls a condition the server reaches on its own threads, for as long as
// the test client waits for an answer.
template <class Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + testing::kDefaultWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TestServer {
 public:
  explicit TestServer(ServerOptions options = small_limits()) {
    auto router = std::make_shared<Router>();
    router->use(middleware::CORSMiddleware());
    Group root = router->group("/");
    root.get("/hello", [](Context& ctx) { ctx.respond(200, "hello", "text/plain"); });
    root.post("/echo", [](Context& ctx) { ctx.respond(201, ctx.body()); });
    root.get("/n/:id", [](Context& ctx) { ctx.respond(200, ctx.param("id")); });
    root.get("/slow", [this](Context& ctx) {
      gate.enter_and_wait();
      ctx.respond(200, "slow");
    });
    root.get("/outside-slow", Endpoint(
                                  [this](Context& ctx) {
                                    outside_gate.enter_and_wait();
                                    ctx.respond(200, "outside");
                                  },
                                  Runs::kOnOutsideWorkers));
    root.get("/quick",
             Endpoint([](Context& ctx) { ctx.respond(200, "quick"); }, Runs::kOnNetworkThread));
    root.get("/reserved", Endpoint([](Context& ctx) { ctx.respond(200, "reserved"); },
                                   Runs::kOnReservedWorkers));
    root.get("/counted", [this](Context& ctx) { ctx.respond(200, std::to_string(++counted)); });
    root.get("/boom", [](Context&) -> void { throw std::runtime_error("handler fault"); });
    root.get("/silent", [](Context&) {});
    // Tells whether the test had set `marked` when the request was served.
    root.get("/marked", [this](Context& ctx) { ctx.respond(200, marked ? "yes" : "no"); });
    options.host = "127.0.0.1";
    options.port = "0";
    // The API's words for a refusal, as the real server is given them.
    options.refusals = http::api_refusals();
    server_ = std::make_unique<Server>(router, options);
    const Result<void> listened = server_->listen();
    listening = listened.ok();
    EXPECT_TRUE(listening) << listened.error().message;
    if (listening) runner_ = std::thread([this] { server_->run(); });
  }
  ~TestServer() {
    gate.open();
    outside_gate.open();
    server_->stop();
    if (runner_.joinable()) runner_.join();
  }
  unsigned short port() const { return server_->port(); }
  Server& server() { return *server_; }

  static ServerOptions small_limits() {
    ServerOptions options;
    options.network_threads = 2;
    options.worker_threads = 4;
    options.max_request_line = 1024;
    options.max_header_bytes = 2048;
    options.max_body_bytes = 4096;
    return options;
  }

  Gate gate;
  Gate outside_gate;
  std::atomic<bool> marked{false};
  std::atomic<int> counted{0};  // requests /counted served
  bool listening = false;

 private:
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

std::string ok_request(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

TEST(HttpServer, KeepsAnHttp11ConnectionOpenAcrossRequests) {
  TestServer server;
  HttpClient client(server.port());
  for (const char* id : {"1", "2", "3"}) {
    auto response = client.get(std::string("/n/") + id);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, id);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
  }
  EXPECT_EQ(client.connections_opened(), 1);
}

TEST(HttpServer, Http10ClosesUnlessKeepAliveIsAsked) {
  TestServer server;
  {
    RawConnection connection(server.port());
    connection.send("GET /hello HTTP/1.0\r\n\r\n");
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->header("Connection"), "close");
    bool closed = false;
    connection.read_until_closed(&closed);
    EXPECT_TRUE(closed);
  }
  RawConnection connection(server.port());
  for (int i = 0; i < 2; ++i) {
    connection.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto response = connection.read_response();
    ASSERT_TRUE(response) << "request " << i;
    EXPECT_EQ(response->header("Connection"), "keep-alive");
  }
}

TEST(HttpServer, AnswersPipelinedRequestsInOrder) {
  TestServer server;
  RawConnection connection(server.port());
  connection.send(ok_request("/n/a") + ok_request("/nowhere") + ok_request("/n/b"));
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    bodies.push_back(response->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"a", "404 page not found", "b"}));
}

TEST(HttpServer, ReadsChunkedAndContinuedBodies) {
  TestServer server;
  RawConnection connection(server.port());
  connection.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto chunked = connection.read_response();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 201);
  EXPECT_EQ(chunked->body, "abcde");

  connection.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto interim = connection.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  connection.send("body");
  auto final_answer = connection.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->body, "body");
}

struct RefusalCase {
  const char* name;
  std::string request;
  int status;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal is answered, the connection is closed, and the server keeps
// serving others.
TEST_P(Refusals, AnswerThenClose) {
  TestServer server;
  const auto& c = GetParam();
  RawConnection connection(server.port());
  connection.send(c.request);
  auto response = connection.read_response();
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(response->status, c.status);
  EXPECT_EQ(response->header("Connection"), "close");
  bool closed = false;
  // Nothing after the refusal: bytes that followed it are never served.
  EXPECT_EQ(connection.read_until_closed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(HttpClient(server.port()).get("/hello").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Refusals,
    ::testing::Values(
        RefusalCase{"long_request_line", ok_request("/" + std::string(2000, 'a')), 431},
        RefusalCase{"huge_header_field",
                    "GET /hello HTTP/1.1\r\nX-Big: " + std::string(3000, 'b') + "\r\n\r\n", 431},
        RefusalCase{"endless_header", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(8000, 'b'),
                    431},
        RefusalCase{"declared_body_too_big",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
                        std::string(5000, 'x'),
                    413},
        RefusalCase{"chunked_body_too_big",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1400\r\n" +
                        std::string(0x1400, 'x') + "\r\n0\r\n\r\n",
                    413},
        RefusalCase{"binary_garbage", std::string("\x01\x02\xff\x00garbage\r\n\r\n", 15), 400},
        RefusalCase{"space_in_method", "GE T / HTTP/1.1\r\n\r\n", 400},
        RefusalCase{"bad_content_length",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n", 400},
        RefusalCase{"bad_chunk_size",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                    400},
        RefusalCase{"unsupported_version", "GET /hello HTTP/1.2\r\nHost: x\r\n\r\n", 400},
        // Framing: a body whose end cannot be told would let what follows
        // it pass for another request.
        RefusalCase{"coding_other_than_chunked",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
                    "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n",
                    400},
        RefusalCase{"chunked_not_last",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
                    "0\r\n\r\n",
                    400},
        RefusalCase{"chunked_not_last_across_fields",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Transfer-Encoding: identity\r\n\r\n0\r\n\r\n",
                    400},
        RefusalCase{"chunked_twice",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
                    "0\r\n\r\n",
                    400},
        RefusalCase{"empty_coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n",
                    400},
        RefusalCase{"chunked_and_a_length",
                    "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 5\r\n\r\n0\r\n\r\n",
                    400},
        RefusalCase{"http11_without_host", "GET /hello HTTP/1.1\r\n\r\n", 400},
        RefusalCase{"two_hosts", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        RefusalCase{"http10_with_two_hosts", "GET /hello HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
                    400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpServer, UnknownMethodsReachTheRouter) {
  TestServer server;
  auto response = HttpClient(server.port()).request("BREW", "/hello");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "404 page not found");
}

TEST(HttpServer, ClosesAClientThatLeavesMidRequestWithoutHarm) {
  TestServer server;
  {
    RawConnection connection(server.port());
    connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly a part");
  }
  EXPECT_EQ(HttpClient(server.port()).get("/hello").status, 200);
}

TEST(HttpServer, HandlerFaultsAndEmptyChainsStillGetAnAnswer) {
  TestServer server;
  HttpClient client(server.port());
  auto fault = client.get("/boom");
  EXPECT_EQ(fault.status, 500);
  EXPECT_EQ(fault.body, "");
  auto silent = client.get("/silent");
  EXPECT_EQ(silent.status, 200);
  EXPECT_EQ(silent.header("Content-Length"), "0");
}

TEST(HttpServer, BlockedHandlerHoldsOnlyItsOwnRequest) {
  auto options = TestServer::small_limits();
  options.network_threads = 1;
  options.worker_threads = 2;
  TestServer server(options);
  RawConnection slow(server.port());
  slow.send(ok_request("/slow"));
  ASSERT_TRUE(server.gate.wait_for_entries(1));

  // Another route handler, and a light request, are served meanwhile on the
  // same network thread.
  HttpClient other(server.port());
  EXPECT_EQ(other.get("/n/7").body, "7");
  EXPECT_EQ(other.request("OPTIONS", "/slow").status, 200);

  server.gate.open();
  auto answer = slow.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "slow");
}

// A network thread answers a component request itself while the pool has
// a free place; a call that lasts has a pool thread stand in for the network
// thread, and a call made there may get a stand-in of its own. Each call
// keeps its place until it ends, and the network thread is its owner's
// again afterwards: a place lost on the way would leave the last request
// below waiting in the queue.
TEST(HttpServer, SlowCallsOnOneNetworkThreadEachHoldOnlyTheirRequest) {
  auto options = TestServer::small_limits();
  options.network_threads = 1;
  options.worker_threads = 3;
  TestServer server(options);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 1; i <= 3; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    slow.back()->send(ok_request("/slow"));
    ASSERT_TRUE(server.gate.wait_for_entries(i)) << i << " calls at once";
  }
  HttpClient other(server.port());
  EXPECT_EQ(other.get("/quick").body, "quick");
  EXPECT_EQ(server.server().queued_requests(), 0u);

  server.gate.open();
  for (auto& connection : slow) {
    auto answer = connection->read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "slow");
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(other.get("/n/" + std::to_string(i)).body, std::to_string(i));
  EXPECT_EQ(server.server().queued_requests(), 0u);
}

TEST(HttpServer, LightRequestsAreServedWhileEveryWorkerIsBusy) {
  auto options = TestServer::small_limits();
  options.worker_threads = 1;
  TestServer server(options);
  RawConnection slow(server.port());
  slow.send(ok_request("/slow"));
  ASSERT_TRUE(server.gate.wait_for_entries(1));
  HttpClient other(server.port());
  EXPECT_EQ(other.request("OPTIONS", "/anything").status, 200);
  EXPECT_EQ(other.get("/nowhere").status, 404);
  server.gate.open();
  EXPECT_TRUE(slow.read_response());
}

// A server whose only worker thread is held by /slow until the gate opens:
// whatever else needs a worker waits in the queue.
struct WorkerHeld {
  explicit WorkerHeld(ServerOptions options = TestServer::small_limits())
      : server(with_one_worker(options)), running(server.port()) {
    running.send(ok_request("/slow"));
    EXPECT_TRUE(server.gate.wait_for_entries(1));
  }
  // Sends a request that waits, once the queue holds the ones before it;
  // `forwarded_for` names its client as a proxy does (empty: none).
  void queue(RawConnection& connection, const std::string& target,
             const std::string& forwarded_for = "") {
    const size_t before = server.server().queued_requests();
    connection.send(forwarded_for.empty()
                        ? ok_request(target)
                        : "GET " + target + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " +
                              forwarded_for + "\r\n\r\n");
    // Requests come in on different network threads: the next one must
    // not overtake this one.
    EXPECT_TRUE(eventually([&] { return server.server().queued_requests() == before + 1; }));
  }
  // Lets the held request go; true when it is answered.
  bool release() {
    server.gate.open();
    return running.read_response().has_value();
  }

  static ServerOptions with_one_worker(ServerOptions options) {
    options.worker_threads = 1;
    return options;
  }

  TestServer server;
  RawConnection running;
};

TEST(HttpServer, AFullQueueOrAClientsFullShareOfItIsAnswered503AtOnce) {
  struct Case {
    const char* what;
    size_t max_queued;
    size_t max_queued_per_client;
    int waiting;  // requests queued before the refused one
  };
  for (const Case& c :
       {Case{"the pool's queue", 1, 64, 1}, Case{"one client's share of the queue", 100, 2, 2}}) {
    SCOPED_TRACE(c.what);
    auto options = TestServer::small_limits();
    options.max_queued_requests = c.max_queued;
    options.max_queued_requests_per_client = c.max_queued_per_client;
    WorkerHeld held(options);
    std::vector<std::unique_ptr<RawConnection>> queued;
    for (int i = 0; i < c.waiting; ++i) {
      queued.push_back(std::make_unique<RawConnection>(held.server.port()));
      held.queue(*queued.back(), "/n/" + std::to_string(i));
    }

    HttpClient other(held.server.port());
    auto refused = other.get("/n/x");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body,
              R"({"result":null,"error":"Servidor ocupado: hay demasiadas peticiones en espera, )"
              R"(intente de nuevo en unos segundos"})");
    EXPECT_EQ(refused.header("Retry-After").value_or(""), "1");
    // The connection stays usable, and what needs no worker is still served.
    EXPECT_EQ(other.get("/quick").body, "quick");

    EXPECT_TRUE(held.release());
    for (int i = 0; i < c.waiting; ++i) {
      auto answer = queued[i]->read_response();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body, std::to_string(i));
    }
    EXPECT_EQ(other.get("/n/x").body, "x");
  }
}

// Behind a proxy every request comes from the proxy's address: the share of
// the queue is each forwarded client's, or one client would fill the
// proxy's and turn the whole store away.
TEST(HttpServer, BehindATrustedProxyEachForwardedClientHasItsOwnShareOfTheQueue) {
  auto options = TestServer::small_limits();
  options.max_queued_requests_per_client = 2;
  options.trusted_proxies = TrustedProxies::parse("127.0.0.1").value();
  WorkerHeld held(options);
  std::vector<std::unique_ptr<RawConnection>> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(std::make_unique<RawConnection>(held.server.port()));
    held.queue(*queued.back(), "/n/" + std::to_string(i), "203.0.113.5");
  }
  HttpClient same_client(held.server.port());
  EXPECT_EQ(same_client.get("/n/x", {{"X-Forwarded-For", "203.0.113.5"}}).status, 503);
  queued.push_back(std::make_unique<RawConnection>(held.server.port()));
  held.queue(*queued.back(), "/n/2", "203.0.113.6");

  EXPECT_TRUE(held.release());
  for (int i = 0; i < 3; ++i) {
    auto answer = queued[i]->read_response();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->body, std::to_string(i));
  }
}

// Before: a request stayed in the queue after its client had gone, and ran
// (a component call nobody waited for) when its turn came.
TEST(HttpServer, AQueuedRequestWhoseClientHasGoneNeverRuns) {
  WorkerHeld held;
  {
    std::vector<std::unique_ptr<RawConnection>> gone;
    for (int i = 0; i < 5; ++i) {
      gone.push_back(std::make_unique<RawConnection>(held.server.port()));
      held.queue(*gone.back(), "/counted");
    }
  }  // the clients close their connections
  EXPECT_TRUE(eventually([&] { return held.server.server().queued_requests() == 0; }));
  EXPECT_TRUE(held.release());
  HttpClient genuine(held.server.port());
  EXPECT_EQ(genuine.get("/counted").body, "1") << "only this one reached its handler";
}

// The connection reads what a client sends while its request waits, to see
// whether it has gone: a request sent ahead is kept and answered in turn.
TEST(HttpServer, ARequestSentAheadWhileTheFirstWaitsIsAnsweredAfterIt) {
  WorkerHeld held;
  RawConnection pipelining(held.server.port());
  held.queue(pipelining, "/n/1");
  pipelining.send(ok_request("/n/2"));
  EXPECT_TRUE(held.release());
  for (const char* body : {"1", "2"}) {
    auto answer = pipelining.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, body);
  }
}

TEST(HttpServer, AReservedRouteNeverWaitsBehindTheOtherPools) {
  auto options = TestServer::small_limits();
  options.outside_worker_threads = 1;
  WorkerHeld held(options);
  RawConnection outside(held.server.port());
  outside.send(ok_request("/outside-slow"));
  ASSERT_TRUE(held.server.outside_gate.wait_for_entries(1));
  RawConnection waiting(held.server.port());
  held.queue(waiting, "/n/1");

  HttpClient other(held.server.port());
  EXPECT_EQ(other.get("/reserved").body, "reserved");

  EXPECT_TRUE(held.release());
  held.server.outside_gate.open();
  for (RawConnection* c : {&outside, &waiting}) EXPECT_TRUE(c->read_response());
}

TEST(HttpServer, ASlowOutsideServiceHoldsNoComponentThread) {
  auto options = TestServer::small_limits();
  options.worker_threads = 1;
  options.outside_worker_threads = 1;
  TestServer server(options);
  RawConnection outside(server.port());
  outside.send(ok_request("/outside-slow"));
  ASSERT_TRUE(server.outside_gate.wait_for_entries(1));
  HttpClient other(server.port());
  EXPECT_EQ(other.get("/n/3").body, "3");
  server.outside_gate.open();
  auto answer = outside.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "outside");
}

TEST(HttpServer, PastTheConnectionLimitNewClientsWaitInTheBacklog) {
  auto options = TestServer::small_limits();
  options.network_threads = 1;  // each network thread's listener may take one more
  options.max_connections = 1;
  TestServer server(options);
  auto first = std::make_unique<HttpClient>(server.port());
  EXPECT_EQ(first->get("/n/1").status, 200);
  // The listener stopped when it took the only place, before it read the
  // request just answered.
  EXPECT_EQ(server.server().listeners_waiting(), 1u);
  {
    RawConnection waiting(server.port());
    waiting.send(ok_request("/marked"));
    EXPECT_EQ(first->get("/n/3").body, "3");  // the open one is still served
    // The waiting request learns whether it was served before the open
    // connection closed; no wait has to show that it was not.
    server.marked = true;
    first.reset();  // closes: the waiting one is taken, then goes too
    const auto answer = waiting.read_response();
    ASSERT_TRUE(answer) << "the connection waiting in the backlog was never served";
    EXPECT_EQ(answer->body, "yes") << "a connection past the limit was served";
  }
  EXPECT_EQ(HttpClient(server.port()).get("/n/4").body, "4");
}

TEST(HttpServer, ShutdownAnswersRequestsInFlightThenEnds) {
  TestServer server;
  RawConnection idle(server.port());
  idle.send(ok_request("/hello"));
  ASSERT_TRUE(idle.read_response());
  RawConnection busy(server.port());
  busy.send(ok_request("/slow"));
  ASSERT_TRUE(server.gate.wait_for_entries(1));

  auto stopped = std::async(std::launch::async,
                            [&] { return server.server().shutdown(std::chrono::seconds(20)); });
  // A connection between requests is closed at once; the request in flight
  // is answered, on a connection that closes after it.
  bool closed = false;
  idle.read_until_closed(&closed);
  EXPECT_TRUE(closed);
  server.gate.open();
  auto answer = busy.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "slow");
  EXPECT_EQ(answer->header("Connection").value_or(""), "close");
  EXPECT_EQ(stopped.get(), 0u);
  // That the freed port takes no connection is left to the end-to-end test:
  // here, tests running beside this one may be given the same port.
}

TEST(HttpServer, DropsSilentAndSlowClients) {
  auto options = TestServer::small_limits();
  options.read_timeout = std::chrono::milliseconds(100);
  options.idle_timeout = std::chrono::milliseconds(100);
  TestServer server(options);
  struct Client {
    const char* what;
    std::string sent;
  };
  for (const Client& client : {Client{"silent after connecting", ""},
                               Client{"request never finished", "GET /hello HTTP/1.1\r\nHo"},
                               Client{"idle after a request", ok_request("/hello")}}) {
    RawConnection connection(server.port());
    if (!client.sent.empty()) connection.send(client.sent);
    bool closed = false;
    connection.read_until_closed(&closed);
    EXPECT_TRUE(closed) << client.what;
  }
}

TEST(HttpServer, ServesConcurrentClients) {
  TestServer server;
  constexpr int kClients = 8;
  constexpr int kRequests = 25;
  std::vector<std::thread> clients;
  std::vector<int> correct(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpClient client(server.port());
      for (int i = 0; i < kRequests; ++i) {
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        const auto response = i % 2 ? client.get("/n/" + id) : client.post("/echo", id);
        correct[c] += response.body == id ? 1 : 0;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(correct, std::vector<int>(kClients, kRequests));
}

TEST(HttpServer, ReportsATakenPort) {
  TestServer first;
  for (unsigned threads : {1u, 2u}) {
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = std::to_string(first.port());
    options.network_threads = threads;
    Server second(std::make_shared<Router>(), options);
    const Result<void> listened = second.listen();
    ASSERT_FALSE(listened.ok()) << threads << " threads";
    EXPECT_NE(listened.error().message.find(options.port), std::string::npos)
        << listened.error().message;
  }
}

TEST(HttpServer, RefusesAnInvalidPort) {
  ServerOptions options;
  options.host = "127.0.0.1";
  options.port = "http";
  Server server(std::make_shared<Router>(), options);
  const Result<void> listened = server.listen();
  ASSERT_FALSE(listened.ok());
  EXPECT_FALSE(listened.error().message.empty());
}

TEST(HttpServer, StopBeforeRunEndsRunAtOnce) {
  ServerOptions options;
  options.host = "127.0.0.1";
  Server server(std::make_shared<Router>(), options);
  ASSERT_TRUE(server.listen().ok());
  server.stop();
  server.run();  // returns instead of serving
}

}  // namespace
}  // namespace velt::net
