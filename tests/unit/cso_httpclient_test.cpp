// The HTTP client the loyalty and cloud services are reached through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/httpclient/httpclient.h"
#include "support/fake_http_server.h"

namespace velt::httpclient {
namespace {

using namespace std::chrono_literals;

TEST(OutgoingHttp, GetSendsHeadersAndReadsAnyStatusWhole) {
  testing::FakeHttpServer server;
  const std::string big(300'000, 'x');
  server.set_handler([&](const testing::RecordedRequest&) {
    return testing::FakeReply{503, "text/plain", big, {}};
  });
  const Outcome out = Get(server.base_url() + "/api/v3/auth/verify?a=1",
                          {{"X-velt-token", "t1"}, {"X-Empty", ""}}, 5s);
  ASSERT_TRUE(out.ok()) << out.failure->message;
  EXPECT_EQ(out.response.status, 503);
  EXPECT_EQ(out.response.body, big);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v3/auth/verify?a=1");
  EXPECT_EQ(requests[0].header("X-velt-token"), "t1");
  EXPECT_EQ(requests[0].header("X-Empty"), "");
}

TEST(OutgoingHttp, PostSendsTheBodyAsGiven) {
  testing::FakeHttpServer server;
  const std::string body(5000, 'b');  // large enough for curl to consider "Expect: 100-continue"
  const Outcome out = Post(server.base_url() + "/p", {{"Content-Type", "text/xml"}}, body, 5s);
  ASSERT_TRUE(out.ok()) << out.failure->message;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

TEST(OutgoingHttp, FailuresNameTheirStage) {
  testing::FakeHttpServer server;
  unsigned short closed_port = 0;
  {
    testing::FakeHttpServer gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    Request request;
    Stage stage;
  };
  auto post = [](std::string url, std::vector<std::pair<std::string, std::string>> headers) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  };
  Request put = post(server.base_url(), {});
  put.method = "PUT";
  const std::vector<Case> cases = {
      {"header value smuggling a header", post(server.base_url(), {{"A", "1\r\nB: 2"}}),
       Stage::kBuild},
      {"header name with a colon", post(server.base_url(), {{"A: x", "1"}}), Stage::kBuild},
      {"unsupported method", put, Stage::kBuild},
      {"no address", post("", {}), Stage::kBuild},
      {"another scheme", post("file:///etc/passwd", {}), Stage::kSend},
      {"nobody listening", post("http://127.0.0.1:" + std::to_string(closed_port) + "/", {}),
       Stage::kSend},
  };
  for (const Case& c : cases) {
    const Outcome out = Send(c.request);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.failure->stage, c.stage) << c.name << ": " << out.failure->message;
    EXPECT_FALSE(out.failure->message.empty()) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velt::httpclient
