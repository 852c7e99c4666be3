// The HTTP client the loyalty and cloud services are reached through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pkg/httpclient/httpclient.h"
#include "support/fake_http_server.h"
#include "support/raw_peer.h"

namespace velt::httpclient {
namespace {

using namespace std::chrono_literals;

// A 503 still counts as a successful exchange: the status is reported, and the 300,000-byte body
// is read whole. A header with an empty value is still sent, present but empty.
TEST(OutgoingHttp, GetSendsHeadersAndReadsAnyStatusWhole) {
  testing::FakeHttpServer server;
  const std::string big(300'000, 'x');
  server.set_handler([&](const testing::RecordedRequest&) {
    return testing::FakeReply{503, "text/plain", big, {}};
  });
  const Result<Response> out = get(server.base_url() + "/api/v3/auth/verify?a=1",
                                   {{"X-velt-token", "t1"}, {"X-Empty", ""}}, 5s);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out.value().status, 503);
  EXPECT_EQ(out.value().body, big);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v3/auth/verify?a=1");
  EXPECT_EQ(requests[0].header("X-velt-token"), "t1");
  EXPECT_EQ(requests[0].header("X-Empty"), "");
}

TEST(OutgoingHttp, PostSendsTheBodyAsGiven) {
  testing::FakeHttpServer server;
  // The check below shows that no Expect header is sent, so the body goes out without waiting for
  // a 100 Continue.
  const std::string body(5000, 'b');  // large enough for curl to consider "Expect: 100-continue"
  const Result<Response> out =
      post(server.base_url() + "/p", {{"Content-Type", "text/xml"}}, body, 5s);
  ASSERT_TRUE(out.ok()) << out.error().message;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

TEST(OutgoingHttp, FailuresSayWhereTheExchangeBrokeOff) {
  testing::FakeHttpServer server;
  unsigned short closed_port = 0;
  {
    testing::FakeHttpServer gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    Request request;
    ErrorKind kind;
  };
  // Shadows `httpclient::post` inside this test. It only builds a POST request for `send`.
  auto post = [](std::string url, std::vector<std::pair<std::string, std::string>> headers) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  };
  Request put = post(server.base_url(), {});
  put.method = "PUT";
  // Malformed requests (a CR/LF in a header value, a colon in a header name, an unsupported
  // method, an empty URL) give kInvalid. An unusable scheme or a refused connection gives
  // kUnavailable.
  const std::vector<Case> cases = {
      {"header value smuggling a header", post(server.base_url(), {{"A", "1\r\nB: 2"}}),
       ErrorKind::kInvalid},
      {"header name with a colon", post(server.base_url(), {{"A: x", "1"}}), ErrorKind::kInvalid},
      {"unsupported method", put, ErrorKind::kInvalid},
      {"no address", post("", {}), ErrorKind::kInvalid},
      {"another scheme", post("file:///etc/passwd", {}), ErrorKind::kUnavailable},
      {"nobody listening", post("http://127.0.0.1:" + std::to_string(closed_port) + "/", {}),
       ErrorKind::kUnavailable},
  };
  for (const Case& c : cases) {
    const Result<Response> out = send(c.request);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().kind, c.kind) << c.name << ": " << out.error().message;
    EXPECT_FALSE(out.error().message.empty()) << c.name;
  }
  // None of the cases reached the live server.
  EXPECT_TRUE(server.requests().empty());
}

// Answers framed every way HTTP allows, at the bound and one byte past it.
TEST(OutgoingHttp, AnswerBodiesAreBoundedHoweverTheyAreFramed) {
  auto with_length = [](size_t n) -> std::string {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
           std::string(n, 'a');
  };
  auto until_close = [](size_t n) -> std::string {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(n, 'a');
  };
  // Worked example: for 1001 bytes the chunks are 500 (hex 1f4) and 501 (hex 1f5), so the bound of
  // 1000 is crossed in the second chunk.
  auto chunked = [](size_t n) -> std::string {
    // Two chunks, so that the bound is crossed inside the second.
    const size_t first = n / 2;
    auto hex = [](size_t v) {
      char text[32];
      std::snprintf(text, sizeof text, "%zx", v);
      return std::string(text);
    };
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(first) + "\r\n" +
           std::string(first, 'a') + "\r\n" + hex(n - first) + "\r\n" +
           std::string(n - first, 'a') + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string (*frame)(size_t);
    size_t body_bytes;
    std::uint64_t max_body_bytes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"announced length at the bound", with_length, 1000, 1000, true},
      {"announced length past the bound", with_length, 1001, 1000, false},
      {"read until close, at the bound", until_close, 1000, 1000, true},
      {"read until close, past the bound", until_close, 1001, 1000, false},
      {"chunked, at the bound", chunked, 1000, 1000, true},
      {"chunked, past the bound", chunked, 1001, 1000, false},
      {"no bound", until_close, 300'000, 0, true},
      {"an empty body under any bound", with_length, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawPeer peer(c.frame(c.body_bytes));
    Request r;
    r.url = peer.base_url() + "/q";
    r.timeout = 10s;
    r.max_body_bytes = c.max_body_bytes;
    const Result<Response> out = send(r);
    ASSERT_EQ(out.ok(), c.ok) << (out.ok() ? "" : out.error().message);
    if (c.ok) {
      EXPECT_EQ(out.value().status, 200);
      EXPECT_EQ(out.value().body, std::string(c.body_bytes, 'a'));
    } else {
      EXPECT_TRUE(out.error().is(ErrorKind::kTooLarge));
      // The message names the bound, not the size of the answer.
      EXPECT_EQ(out.error().message, "respuesta de más de 1000 bytes");
    }
  }
}

TEST(OutgoingHttp, AnAnswerPastTheBoundIsNotReceivedToItsEnd) {
  // Far more than the system's socket buffers can hold between the two ends.
  const std::string body(64 * 1024 * 1024, 'a');
  testing::RawPeer peer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
  Request r;
  r.url = peer.base_url() + "/q";
  r.timeout = 30s;
  // 4096 bytes against a 64 MiB answer: the client gives up once the bound is passed.
  r.max_body_bytes = 4096;
  const Result<Response> out = send(r);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().is(ErrorKind::kTooLarge));
  EXPECT_EQ(out.error().message, "respuesta de más de 4096 bytes");
  // One HTTP request means the client did not retry.
  EXPECT_EQ(peer.http_requests(), 1u);
  ASSERT_TRUE(peer.wait_for_replies());
  // The peer managed to send less than the full body, which shows that the client stopped reading
  // instead of draining the answer.
  EXPECT_LT(peer.reply_bytes_sent(), body.size());
}

}  // namespace
}  // namespace velt::httpclient
