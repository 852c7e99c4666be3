// Redirects in the outgoing HTTP client: followed only within the origin of
// the request (scheme, host and port), so that headers and bodies carrying
// credentials never reach another server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/httpclient/httpclient.h"
#include "support/fake_http_server.h"

namespace velt::httpclient {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using testing::RecordedRequest;

// Builds a redirect reply with the given status, the body "moved" and a Location header as its
// only extra header; the "not following" case expects exactly this body back.
testing::FakeReplyWithHeaders moved_to(int status, std::string location) {
  return {testing::FakeReply{status, "text/plain", "moved", {}},
          {{"Location", std::move(location)}}};
}

// Renders each recorded request as "METHOD target [body] token=value", with "-" when X-velt-token
// is absent. One vector comparison then checks the method, path, body and whether the credential
// header travelled on each hop.
std::vector<std::string> seen(const FakeHttpServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : server.requests()) {
    out.push_back(r.method + " " + r.target + " [" + r.body +
                  "] token=" + r.header("X-velt-token").value_or("-"));
  }
  return out;
}

TEST(OutgoingRedirects, FollowedWithinTheOriginOnly) {
  FakeHttpServer origin;
  // Answers anything with 200 "other"; the check after the loop requires that no request ever
  // reached it, so a leak fails even when that case's own expectations pass.
  FakeHttpServer other;
  other.reply_always(FakeReply{200, "text/plain", "other", {}});
  const std::string here = origin.base_url();
  // Kept as text to build addresses that name this same server with another spelling, scheme or
  // host.
  const std::string port = std::to_string(origin.port());

  // The defaults after "expected" describe a followed redirect that ends with status 200 and the
  // body "final".
  struct Case {
    std::string name;
    std::string method;
    int status;            // of the redirect
    std::string location;  // where it points
    Redirects policy = Redirects::kSameOrigin;
    // expected
    std::vector<std::string> seen;  // by the origin server
    // The assertion compares out.ok() against final_status != 0, so 0 here means send must return
    // an error.
    long final_status = 200;        // 0: the exchange fails
    std::string body = "final";
    std::string failure = "";  // the message of a failure
  };
  // Each refusal message is this prefix followed by the Location text exactly as the origin sent
  // it.
  const std::string refused = "redirect to another origin refused: ";
  // A relative Location resolves against the request URL. 307 and 308 repeat the method and body,
  // while 302 and 303 turn a POST into a GET with no body. A refusal comes before any request to
  // the new address, so seen holds only the first hop. With kNone the 3xx itself is the result,
  // even when it points to another origin.
  const std::vector<Case> cases = {
      {.name = "a GET moved by a relative address",
       .method = "GET",
       .status = 302,
       .location = "/final?x=1",
       .seen = {"GET /start [] token=t", "GET /final?x=1 [] token=t"}},
      {.name = "a GET moved by a full address of the same origin",
       .method = "GET",
       .status = 301,
       .location = here + "/final",
       .seen = {"GET /start [] token=t", "GET /final [] token=t"}},
      {.name = "scheme and host compare without regard to case",
       .method = "GET",
       .status = 308,
       .location = "HTTP://127.0.0.1:" + port + "/final",
       .seen = {"GET /start [] token=t", "GET /final [] token=t"}},
      {.name = "307 repeats a POST with its body",
       .method = "POST",
       .status = 307,
       .location = "/final",
       .seen = {"POST /start [secreto] token=t", "POST /final [secreto] token=t"}},
      {.name = "308 repeats a POST with its body",
       .method = "POST",
       .status = 308,
       .location = "/final",
       .seen = {"POST /start [secreto] token=t", "POST /final [secreto] token=t"}},
      {.name = "303 continues a POST as a GET without the body",
       .method = "POST",
       .status = 303,
       .location = "/final",
       .seen = {"POST /start [secreto] token=t", "GET /final [] token=t"}},
      {.name = "302 continues a POST as a GET without the body",
       .method = "POST",
       .status = 302,
       .location = "/final",
       .seen = {"POST /start [secreto] token=t", "GET /final [] token=t"}},
      {.name = "another port",
       .method = "POST",
       .status = 307,
       .location = other.base_url() + "/steal",
       .seen = {"POST /start [secreto] token=t"},
       .final_status = 0,
       .failure = refused + other.base_url() + "/steal"},
      {.name = "another host name of the same server",
       .method = "GET",
       .status = 302,
       .location = "http://localhost:" + port + "/final",
       .seen = {"GET /start [] token=t"},
       .final_status = 0,
       .failure = refused + "http://localhost:" + port + "/final"},
      {.name = "another scheme on the same host and port",
       .method = "GET",
       .status = 302,
       .location = "https://127.0.0.1:" + port + "/final",
       .seen = {"GET /start [] token=t"},
       .final_status = 0,
       .failure = refused + "https://127.0.0.1:" + port + "/final"},
      {.name = "not following: the redirect is the answer",
       .method = "POST",
       .status = 307,
       .location = other.base_url() + "/steal",
       .policy = Redirects::kNone,
       .seen = {"POST /start [secreto] token=t"},
       .final_status = 307,
       .body = "moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler captures c by reference and is replaced on each pass. rfind(..., 0) == 0 is a
    // prefix test, so any target starting with /start is redirected and every other target, such
    // as /final?x=1, gets 200 "final".
    origin.set_handler_with_headers([&](const RecordedRequest& r) {
      if (r.target.rfind("/start", 0) == 0) return moved_to(c.status, c.location);
      return testing::FakeReplyWithHeaders{FakeReply{200, "text/plain", "final", {}}, {}};
    });
    // Both servers are reused across cases, so the log is emptied for seen() to show only this
    // exchange.
    origin.clear_requests();
    Request request;
    request.method = c.method;
    request.url = here + "/start";
    // The token is expected on every hop to the origin; its presence on the second hop shows
    // headers are carried within the origin.
    request.headers = {{"X-velt-token", "t"}};
    if (c.method == "POST") request.body = "secreto";
    request.timeout = std::chrono::seconds(10);
    request.redirects = c.policy;
    const Result<Response> out = send(request);
    EXPECT_EQ(seen(origin), c.seen);
    // The assertion stops this case before value() or error() is read on the wrong kind of result.
    // The streamed text is evaluated only on failure and shows why send failed.
    ASSERT_EQ(out.ok(), c.final_status != 0) << (out.ok() ? "" : out.error().message);
    if (out.ok()) {
      EXPECT_EQ(out.value().status, c.final_status);
      EXPECT_EQ(out.value().body, c.body);
    } else {
      // A cross-origin refusal is reported as kUnavailable.
      EXPECT_TRUE(out.error().is(ErrorKind::kUnavailable));
      EXPECT_EQ(out.error().message, c.failure);
    }
  }
  EXPECT_TRUE(other.requests().empty());
}

// Every request to /again is redirected back to /again. With max_redirects 3 the client makes the
// first request plus three follows, then fails instead of following a fourth; the message gives
// the count and the last target as a full address.
TEST(OutgoingRedirects, ALoopEndsAfterTheLimit) {
  FakeHttpServer server;
  server.set_handler_with_headers([](const RecordedRequest&) { return moved_to(302, "/again"); });
  Request request;
  request.url = server.base_url() + "/again";
  request.redirects = Redirects::kSameOrigin;
  request.max_redirects = 3;
  const Result<Response> out = send(request);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message,
            "stopped after 3 redirects, the last to " + server.base_url() + "/again");
  // 4 = the original request + 3 followed redirects.
  EXPECT_EQ(server.requests().size(), 4u);
}

// A 302 without Location is not followed; it comes back as the response with its own status and
// body.
TEST(OutgoingRedirects, ARedirectWithoutAnAddressIsTheAnswer) {
  FakeHttpServer server;
  server.reply_always(FakeReply{302, "text/plain", "no location", {}});
  Request request;
  request.url = server.base_url() + "/x";
  request.redirects = Redirects::kSameOrigin;
  const Result<Response> out = send(request);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out.value().status, 302);
  EXPECT_EQ(out.value().body, "no location");
}

}  // namespace
}  // namespace velt::httpclient
