/*
 * Runs a net::Server on loopback with one catch-all step that records each request and lets a
 * handler set by the test answer it. The constructor listens before it starts the run thread, so
 * port() is ready once construction returns; the destructor stops the server and joins that
 * thread. The handler and the request list share one mutex.
 */
#include "support/fake_http_server.h"

#include <stdexcept>
#include <thread>

#include "net/server.h"

namespace velt::testing {

struct FakeHttpServer::Impl {
  mutable std::mutex mu;
  // The default handler returns a FakeReply as default-built: status 200, plain text, an empty
  // body and no delay.
  std::function<FakeReplyWithHeaders(const RecordedRequest&)> handler = [](const RecordedRequest&) {
    return FakeReplyWithHeaders{};
  };
  std::vector<RecordedRequest> requests;
  std::unique_ptr<net::Server> server;
  std::thread runner;

  // Every request is answered by one global step: there are no routes, so
  // nothing else runs and no path is refused.
  void answer(net::Context& ctx) {
    Headers received;
    for (const auto& field : ctx.request().message) {
      received.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    RecordedRequest request{std::string(ctx.method()), std::string(ctx.target()),
                            std::move(received), ctx.body()};
    // The handler is copied under the lock and called outside it, so a slow or delayed handler
    // never blocks set_handler or requests() from the test thread.
    std::function<FakeReplyWithHeaders(const RecordedRequest&)> current;
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
      current = handler;
    }
    auto [reply, headers] = current(request);
    // The delay sleeps on the network thread that took the request.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    for (auto& [name, value] : headers) ctx.set_header(name, std::move(value));
    ctx.respond(reply.status, std::move(reply.body), reply.content_type);
    ctx.abort();
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  auto router = std::make_shared<net::Router>();
  router->use([impl = impl_.get()](net::Context& ctx) { impl->answer(ctx); });
  net::ServerOptions options;
  options.host = "127.0.0.1";
  // Port 0 lets the system choose a free port; port() reads back the one that was bound.
  options.port = "0";
  // Answers run on the network threads; several of them let a delayed
  // answer overlap with others.
  options.network_threads = 4;
  options.worker_threads = 1;
  impl_->server = std::make_unique<net::Server>(router, options);
  // A failed listen throws here, before the run thread exists, so the destructor never runs on a
  // half-built server.
  if (const Result<void> listened = impl_->server->listen(); !listened) {
    throw std::runtime_error("fake server: " + listened.error().message);
  }
  impl_->runner = std::thread([server = impl_->server.get()] { server->run(); });
}

// The server is stopped before its run thread is joined, since run occupies that thread.
FakeHttpServer::~FakeHttpServer() {
  impl_->server->stop();
  impl_->runner.join();
}

unsigned short FakeHttpServer::port() const {
  return impl_->server->port();
}
std::string FakeHttpServer::host() const {
  return "127.0.0.1:" + std::to_string(port());
}
std::string FakeHttpServer::base_url() const {
  return "http://" + host();
}

void FakeHttpServer::set_handler(Handler handler) {
  // A plain handler is wrapped so that its reply carries no extra headers.
  set_handler_with_headers([handler = std::move(handler)](const RecordedRequest& r) {
    return FakeReplyWithHeaders{handler(r), {}};
  });
}

void FakeHttpServer::set_handler_with_headers(
    std::function<FakeReplyWithHeaders(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void FakeHttpServer::reply_always(FakeReply reply) {
  set_handler([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace velt::testing
