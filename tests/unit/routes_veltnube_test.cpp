// The cloud query gateway through the in-process route table against a fake
// cloud service: the exact requests the cloud receives (path, query, token
// header), the exact answers, and the cloud token each session keeps.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/json.hpp>
#include <future>
#include <map>
#include <thread>

#include "app/sesion/sesion.h"
#include "assembly/routes.h"
#include "net/serve_request.h"
#include "pkg/json/writer.h"
#include "support/fake_http_server.h"
#include "support/route_cases.h"
#include "support/temp_log.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;

// The content type of JSON answers, and the one the login and token-test requests must carry.
constexpr char kJson[] = "application/json";
constexpr char kVerify[] = "/api/v3/auth/verify";
constexpr char kLogin[] = "/api/v3/login";
// Any cloud path starting with this prefix is a stored query, and serve answers all of them with
// CloudAnswers::query.
constexpr char kExec[] = "/api/v3/queries/exec/";
// A client's query and the address the cloud must be asked for.
constexpr char kTarget[] = "/api/v4/veltnube/exec/ventas2024?desde=2024-01-01&hasta=2024-01-31";
// kTarget with its prefix swapped for the cloud's query prefix. The query string is carried over
// byte for byte.
constexpr char kQuery[] = "/api/v3/queries/exec/ventas2024?desde=2024-01-01&hasta=2024-01-31";

using Answer = FakeReplyWithHeaders;

// A reply with no extra headers. delay makes the fake hold its answer back, which the time-limit
// and shared-login tests rely on.
Answer Text(int status, std::string content_type, std::string body,
            std::chrono::milliseconds delay = {}) {
  return Answer{FakeReply{status, std::move(content_type), std::move(body), delay}, {}};
}
Answer json_answer(int status, std::string body) {
  return Text(status, kJson, std::move(body));
}
// An empty text body whose only extra header is Location. Each case chooses the status (301, 302
// or 307).
Answer redirect(int status, std::string location) {
  return Answer{FakeReply{status, "text/plain", "", {}}, {{"Location", std::move(location)}}};
}

// Pastes result_json in raw, so callers pass text that is already JSON, such as a quoted string.
std::string ok(const std::string& result_json) {
  return R"({"result":)" + result_json + R"(,"error":null})";
}
// The envelope of a failure, written as the server writes its texts.
std::string fails(const std::string& message) {
  std::string body = R"({"result":null,"error":)";
  json::write_string(body, message);
  return body + "}";
}

// One request as the cloud saw it: method, target and the token header
// ("-" when the header was not sent at all).
std::string seen(const RecordedRequest& r) {
  // A missing header reads as "-", while an empty one leaves nothing after "token=". An
  // expectation ending in "token=" therefore means the header was sent with no value.
  return r.method + " " + r.target + " token=" + r.header("X-velt-token").value_or("-");
}
std::vector<std::string> seen_all(const FakeHttpServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : server.requests()) out.push_back(seen(r));
  return out;
}

// Everything before the first '?'. When there is none, find returns npos and substr keeps the
// whole target.
std::string path_of(const std::string& target) {
  return target.substr(0, target.find('?'));
}

// The cloud's answers by path: the token test, the login, every stored query
// under one answer, and any further path (a redirect's target) by itself.
struct CloudAnswers {
  Answer verify = json_answer(200, R"({"error":"","result":"ok"})");
  // A successful login: status 201 with the token "nuevo" nested under "result".
  Answer login = json_answer(201, R"({"error":"","result":{"token":"nuevo"}})");
  // A non-JSON text answer, which the route hands back as a JSON string.
  Answer query = Text(200, "application/xml", "fila1;fila2");
  // Exact paths matched before the query prefix, so a redirect target such as /api/v3/otra gets
  // its own answer.
  std::map<std::string, Answer> others;
};

// Matching order: token test, login, then exact paths in others, then the query prefix, and
// anything else gets 404. Clearing the recorded requests makes each case's seen list start empty.
void serve(FakeHttpServer& cloud, CloudAnswers answers) {
  cloud.set_handler_with_headers([answers = std::move(answers)](const RecordedRequest& r) {
    const std::string path = path_of(r.target);
    if (path == kVerify) return answers.verify;
    if (path == kLogin) return answers.login;
    if (auto it = answers.others.find(path); it != answers.others.end()) return it->second;
    if (path.rfind(kExec, 0) == 0) return answers.query;
    return Text(404, "text/plain", "no such path");
  });
  cloud.clear_requests();
}

class VeltNubeRoutes : public RouteTableFixture {
 protected:
  // A logged-in session whose company names `url` as its cloud address.
  std::string session(const std::string& url, const std::string& cloud_token = "",
                      const std::string& password = "secreto") {
    // Logs in, then overwrites the session's cloud address, stored cloud token and password
    // through GuardarSesion. The cloud login sends this password.
    const std::string token = log_in();
    sesion::Lista().GuardarSesion(token, [&](sesion::Sesion& s) {
      s.VeltNubeUrl = url;
      s.VELTNubeToken = cloud_token;
      s.Password = password;
    });
    return token;
  }
  // Returns "<no session>" when the token has no session, so it cannot be mistaken for an empty
  // cloud token.
  static std::string cloud_token(const std::string& token) {
    const sesion::Snapshot s = sesion::Lista().BuscarSesion(token);
    return s ? s->VELTNubeToken : "<no session>";
  }

  // The defaults expect a 200 with no cloud traffic. An unset url means the fake's address, and an
  // empty url means the company has no cloud address at all.
  struct Case {
    std::string name = "";
    std::string stored = "";  // the session's cloud token before the request
    CloudAnswers answers = {};
    std::string target = kTarget;
    std::vector<std::string> seen = {};  // what the cloud received, in order
    int status = 200;
    std::string reply = "";
    std::string kept = "";  // the session's cloud token afterwards
    // The session's cloud address; the fake's when unset.
    std::optional<std::string> url = std::nullopt;
  };

  // Besides its own expectations, every case demands that no component call was made and no log
  // line was written. Each case also gets a fresh login.
  void check_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Scripts the answers and clears the earlier requests before the session is made, so
      // seen_all holds only this case's traffic.
      serve(cloud_, c.answers);
      const std::string token = session(c.url.value_or(cloud_.base_url()), c.stored);
      const Reply r = get(c.target, token);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.reply);
      EXPECT_EQ(seen_all(cloud_), c.seen);
      EXPECT_EQ(cloud_token(token), c.kept);
      EXPECT_TRUE(recorded_calls().empty());
      EXPECT_TRUE(log_lines().empty());
    }
  }

  FakeHttpServer cloud_;
};

TEST_F(VeltNubeRoutes, TheRouteNeedsAToken) {
  serve(cloud_, {});
  const Reply r = get("/api/v4/veltnube/exec/ventas2024");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, fails("Es necesario enviar parametro \"token\" en header"));
  EXPECT_TRUE(cloud_.requests().empty());
}

// Rules traced by the cases. With no stored token the route logs in first. With a stored token it
// tests the token, keeps it on 200 and logs in again only on 440. Any other status refuses with
// the cloud's error text. A login counts only at status 201 with a text token, found either on top
// or under "result".
TEST_F(VeltNubeRoutes, TheTokenIsTestedRenewedAndKept) {
  // The login is sent with the token header present but empty.
  const std::string login = "POST /api/v3/login token=";
  const std::string verify = "GET /api/v3/auth/verify token=viejo";
  // Starts from the default answers and applies one change, so each case scripts only what
  // differs.
  auto with = [](auto change) {
    CloudAnswers a;
    change(a);
    return a;
  };
  // The prefix of every login or token-test failure. A failure of the query itself (redirect,
  // size, time limit) carries no prefix.
  const std::string refused = "Imposible realizar Login en VeltNube: ";
  // How a failing answer's error is rendered in the message: a text is used as is, null becomes
  // "<nil>", an object is written as its JSON, a body that is not JSON gives "invalid JSON: syntax
  // error", an array gives "cannot read a JSON array as an object", and an empty body gives "EOF".
  // A failed login leaves the stored token as it was.
  check_all({
      {.name = "first query of a session: one login, then the query with the new token",
       .seen = {login, std::string("GET ") + kQuery + " token=nuevo"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "nuevo"},
      {.name = "a login answered with the token at the top of the object",
       .answers = with([](CloudAnswers& a) { a.login = json_answer(201, R"({"token":"plano"})"); }),
       .seen = {login, std::string("GET ") + kQuery + " token=plano"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "plano"},
      {.name = "a login answered 201 with an error text and a token on top still counts",
       .answers = with([](CloudAnswers& a) {
         // At 201 a token on top counts even though "error" holds a non-empty text.
         a.login = json_answer(201, R"({"error":"aviso","token":"arriba"})");
       }),
       .seen = {login, std::string("GET ") + kQuery + " token=arriba"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "arriba"},
      {.name = "second query: the token test answers 200, no login",
       .stored = "viejo",
       .seen = {verify, std::string("GET ") + kQuery + " token=viejo"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "viejo"},
      {.name = "the token test answers 440: a new login, then the query with its token",
       .stored = "viejo",
       .answers =
           with([](CloudAnswers& a) { a.verify = json_answer(440, R"({"error":"expirado"})"); }),
       .seen = {verify, login, std::string("GET ") + kQuery + " token=nuevo"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "nuevo"},
      {.name = "the token test answers 440 and the new login fails: the token stays",
       .stored = "viejo",
       .answers = with([](CloudAnswers& a) {
         // A 440 with an empty body still leads to a new login: the status alone decides.
         a.verify = json_answer(440, "");
         // The new login fails after the 440, yet "viejo" stays stored rather than being cleared.
         a.login = json_answer(401, R"({"error":"Usuario o password incorrecto","result":null})");
       }),
       .seen = {verify, login},
       .status = 400,
       .reply = fails(refused + "Usuario o password incorrecto"),
       .kept = "viejo"},
      {.name = "the token test answers 401: no login, the cloud's error text",
       .stored = "viejo",
       .answers = with([](CloudAnswers& a) {
         // 401 is not 440, so no login follows and the cloud's error text is reported.
         a.verify = json_answer(401, R"({"error":"Token invalido","result":null})");
       }),
       .seen = {verify},
       .status = 400,
       .reply = fails(refused + "Token invalido"),
       .kept = "viejo"},
      {.name = "the token test answers 401 with a null error",
       .stored = "viejo",
       .answers = with([](CloudAnswers& a) { a.verify = json_answer(401, R"({"error":null})"); }),
       .seen = {verify},
       .status = 400,
       .reply = fails(refused + "<nil>"),
       .kept = "viejo"},
      {.name = "the token test answers 403 with an error that is not a text",
       .stored = "viejo",
       .answers =
           with([](CloudAnswers& a) { a.verify = json_answer(403, R"({"error":{"codigo":7}})"); }),
       .seen = {verify},
       .status = 400,
       .reply = fails(refused + R"({"codigo":7})"),
       .kept = "viejo"},
      {.name = "the token test answers 500 with a body that is not JSON",
       .stored = "viejo",
       .answers = with([](CloudAnswers& a) { a.verify = Text(500, "text/plain", "caido"); }),
       .seen = {verify},
       .status = 400,
       .reply = fails(refused + "invalid JSON: syntax error"),
       .kept = "viejo"},
      {.name = "the token test answers 200 with an error text: the status decides",
       .stored = "viejo",
       .answers = with([](CloudAnswers& a) { a.verify = json_answer(200, R"({"error":"raro"})"); }),
       .seen = {verify, std::string("GET ") + kQuery + " token=viejo"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "viejo"},
      {.name = "a refused login gives the cloud's error text and keeps no token",
       .answers = with([](CloudAnswers& a) {
         a.login = json_answer(401, R"({"error":"Usuario o password incorrecto","result":null})");
       }),
       .seen = {login},
       .status = 400,
       .reply = fails(refused + "Usuario o password incorrecto"),
       .kept = ""},
      {.name = "a login answered 200 is no login, even with a token",
       .answers = with([](CloudAnswers& a) {
         // Status 200 is not 201, so this counts as no login even with a token, and the message
         // ends in "<nil>" rather than the empty error text.
         a.login = json_answer(200, R"({"error":"","result":{"token":"t"}})");
       }),
       .seen = {login},
       .status = 400,
       .reply = fails(refused + "<nil>"),
       .kept = ""},
      {.name = "a login answered 201 without a token text",
       .answers = with([](CloudAnswers& a) {
         // A numeric token is not a text, so this fails the same way as a missing token.
         a.login = json_answer(201, R"({"error":"","result":{"token":5}})");
       }),
       .seen = {login},
       .status = 400,
       .reply = fails(refused + "<nil>"),
       .kept = ""},
      {.name = "a login answered 201 with an array",
       .answers = with([](CloudAnswers& a) { a.login = json_answer(201, R"([{"token":"t"}])"); }),
       .seen = {login},
       .status = 400,
       .reply = fails(refused + "cannot read a JSON array as an object"),
       .kept = ""},
      {.name = "a login answered 201 with an empty body",
       .answers = with([](CloudAnswers& a) { a.login = json_answer(201, ""); }),
       .seen = {login},
       .status = 400,
       .reply = fails(refused + "EOF"),
       .kept = ""},
      {.name = "the query answered 500 with a text: 200 and the text",
       .stored = "viejo",
       .answers =
           with([](CloudAnswers& a) { a.query = Text(500, "text/plain", "consulta no existe"); }),
       .seen = {verify, std::string("GET ") + kQuery + " token=viejo"},
       .reply = ok(R"("consulta no existe")"),
       .kept = "viejo"},
      {.name = "the answer is handed back as text, whatever it holds",
       .stored = "viejo",
       .answers = with([](CloudAnswers& a) {
         a.query = Text(200, kJson, R"({"error":"","result":[1,"<a&b>"]})");
       }),
       .seen = {verify, std::string("GET ") + kQuery + " token=viejo"},
       .reply = ok(R"("{\"error\":\"\",\"result\":[1,\"\u003ca\u0026b\u003e\"]}")"),
       .kept = "viejo"},
      {.name = "no cloud address: nothing is sent",
       .stored = "viejo",
       .seen = {},
       .status = 400,
       .reply = fails("url no se encuentra definida en Sistema VELT"),
       .kept = "viejo",
       .url = ""},
  });
}

TEST_F(VeltNubeRoutes, TheQueryAddressKeepsTheClientsQueryStringAsReceived) {
  const std::string verify = "GET /api/v3/auth/verify token=viejo";
  // Every address case has a stored token, so the cloud sees a token test and then the query.
  auto query = [&](const std::string& target) {
    return Case{
        .stored = "viejo", .target = target, .reply = ok(R"("fila1;fila2")"), .kept = "viejo"};
  };
  std::vector<Case> cases;
  // A bare path and a lone '?' both become the path plus '?'. The query string passes untouched,
  // including %20, '+' and an empty "&&" pair. The identifier is re-encoded as a single segment:
  // %2F stays encoded, %2E%2E does not become "..", '?', '=' and '#' are encoded, and the
  // unreserved -._~ stay literal.
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"/api/v4/veltnube/exec/ventas2024", "/api/v3/queries/exec/ventas2024?"},
      {"/api/v4/veltnube/exec/ventas2024?", "/api/v3/queries/exec/ventas2024?"},
      {"/api/v4/veltnube/exec/ventas2024?q=a%20b&n=%C3%B1&&x=1+2",
       "/api/v3/queries/exec/ventas2024?q=a%20b&n=%C3%B1&&x=1+2"},
      // The identifier stays one path segment.
      {"/api/v4/veltnube/exec/a%2Fb%20c?x=1", "/api/v3/queries/exec/a%2Fb%20c?x=1"},
      {"/api/v4/veltnube/exec/%2E%2E?x=1", "/api/v3/queries/exec/%2E%2E?x=1"},
      {"/api/v4/veltnube/exec/v%3Fx=1%23y", "/api/v3/queries/exec/v%3Fx%3D1%23y?"},
      {"/api/v4/veltnube/exec/%C3%B1u-1.2_~", "/api/v3/queries/exec/%C3%B1u-1.2_~?"},
  };
  for (const auto& [target, asked] : addresses) {
    Case c = query(target);
    c.name = target;
    c.seen = {verify, "GET " + asked + " token=viejo"};
    cases.push_back(std::move(c));
  }
  check_all(cases);
}

TEST_F(VeltNubeRoutes, EachRequestCarriesItsContentTypeAndTheLoginTheCredentials) {
  serve(cloud_, {});
  // A password with a quote, a backslash, <, >, & and ñ, which the login body must JSON-encode so
  // that it parses back unchanged.
  const std::string password = "pa\"s\\w<o>&rd ñ";
  const std::string token = session(cloud_.base_url(), "", password);
  ASSERT_EQ(get(kTarget, token).status, 200);

  const std::vector<RecordedRequest> seen = cloud_.requests();
  // Only a login and the query, with no token test, because the session starts without a cloud
  // token.
  ASSERT_EQ(seen.size(), 2u);
  const RecordedRequest& login = seen[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.header("Content-Type"), kJson);
  // An empty header is not the same as a missing one: seen() would show "-" if it were absent.
  EXPECT_EQ(login.header("X-velt-token"), "");  // present, empty
  const boost::json::value body = boost::json::parse(login.body);
  // The login body holds exactly numuser "1", the fixture's user, and the password. No other keys
  // are sent.
  EXPECT_EQ(body, (boost::json::value{{"numuser", "1"}, {"password", password}}));
  EXPECT_EQ(seen[1].header("Content-Type"), "application/xml");
  EXPECT_EQ(seen[1].body, "");

  // The next query tests the token first, as JSON.
  cloud_.clear_requests();
  // The token "nuevo" kept from the first login makes this query start with a token test.
  ASSERT_EQ(get(kTarget, token).status, 200);
  const std::vector<RecordedRequest> again = cloud_.requests();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].target, kVerify);
  EXPECT_EQ(again[0].header("Content-Type"), kJson);
  EXPECT_EQ(again[0].header("X-velt-token"), "nuevo");
  EXPECT_EQ(again[0].body, "");
}

TEST_F(VeltNubeRoutes, CloudTokensAreNeverSharedBetweenSessions) {
  // Each login gets a token of its own.
  std::atomic<int> logins{0};
  cloud_.set_handler_with_headers([&](const RecordedRequest& r) {
    if (path_of(r.target) == kLogin) {
      return json_answer(201, R"({"token":"t)" + std::to_string(++logins) + R"("})");
    }
    return Text(200, "text/plain", "ok");
  });
  const std::string a = session(cloud_.base_url());
  const std::string b = session(cloud_.base_url());  // the same user, another login
  ASSERT_EQ(get(kTarget, a).status, 200);
  ASSERT_EQ(get(kTarget, b).status, 200);
  ASSERT_EQ(get(kTarget, a).status, 200);
  // Session a logs in and gets t1, and b logs in again and gets t2. a's second query then tests
  // and uses t1, so neither session picks up the other's token.
  EXPECT_EQ(seen_all(cloud_), (std::vector<std::string>{
                                  "POST /api/v3/login token=",
                                  std::string("GET ") + kQuery + " token=t1",
                                  "POST /api/v3/login token=",
                                  std::string("GET ") + kQuery + " token=t2",
                                  "GET /api/v3/auth/verify token=t1",
                                  std::string("GET ") + kQuery + " token=t1",
                              }));
  EXPECT_EQ(cloud_token(a), "t1");
  EXPECT_EQ(cloud_token(b), "t2");
}

TEST_F(VeltNubeRoutes, TheUnreachableServiceIsNamedInTheError) {
  // Takes a port from a fake server that is destroyed when the block ends, so the URL points at a
  // port the fake no longer serves.
  unsigned short closed_port = 0;
  {
    FakeHttpServer gone;
    closed_port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port);
  // Without a stored token the first exchange is the login, and with one it is the token test.
  // Either way the failure carries the login prefix, and the stored token does not change.
  for (const std::string stored : {"", "viejo"}) {
    SCOPED_TRACE("stored token \"" + stored + "\"");
    const std::string token = session(url, stored);
    const Reply r = get(kTarget, token);
    EXPECT_EQ(r.status, 400);
    // Only the start of the message is fixed. The connection error's wording continues after it.
    EXPECT_EQ(
        r.body.rfind(
            R"({"result":null,"error":"Imposible realizar Login en VeltNube: Couldn't connect)", 0),
        0u)
        << r.body;
    EXPECT_EQ(cloud_token(token), stored);
  }
}

TEST_F(VeltNubeRoutes, EveryExchangeHasATimeLimit) {
  // The new limit takes effect only once apply_settings runs.
  Settings().VeltNubeTimeoutSeconds = 1;
  apply_settings();
  CloudAnswers answers;
  // The query is held back 1.5 s against a one-second limit. The login before it answers at once.
  answers.query = Text(200, "text/plain", "tarde", 1500ms);
  serve(cloud_, answers);
  const std::string token = session(cloud_.base_url());
  const Reply r = get(kTarget, token);
  EXPECT_EQ(r.status, 400);
  // It is the query that times out, so the message carries no login prefix.
  EXPECT_EQ(r.body.rfind(R"({"result":null,"error":"Timeout was reached)", 0), 0u) << r.body;
  EXPECT_EQ(cloud_token(token), "nuevo");  // the login came through and is kept
}

TEST_F(VeltNubeRoutes, EveryAnswerHasASizeBound) {
  // The size bound takes effect after apply_settings. Answers of exactly 100 bytes are still
  // accepted.
  Settings().VeltNubeMaxAnswerBytes = 100;
  apply_settings();
  const std::string line = "VeltNube.DoRequest() Error al leer la respuesta: ";
  const std::string too_large = "respuesta de más de 100 bytes";
  // About 122 bytes (50 before the filler, 70 filler bytes, then a closing quote and brace), past
  // the 100-byte bound, although the login itself is valid.
  const std::string long_login =
      R"({"error":"","result":{"token":"nuevo"},"relleno":")" + std::string(70, 'r') + "\"}";
  struct Case {
    std::string name;
    Answer login;
    std::string query;
    int status;
    std::string reply;
    std::vector<std::string> logs;
  };
  // 100 bytes are accepted and 101 are refused. An answer past the bound is the only failure in
  // this file that writes a log line, and the line is the same for a login and a query.
  const std::vector<Case> cases = {
      {"a query answer at the bound",
       CloudAnswers{}.login,
       std::string(100, 'a'),
       200,
       ok("\"" + std::string(100, 'a') + "\""),
       {}},
      {"a query answer past the bound",
       CloudAnswers{}.login,
       std::string(101, 'a'),
       400,
       fails(too_large),
       {line + too_large}},
      {"a login answer past the bound",
       json_answer(201, long_login),
       "fila",
       400,
       fails("Imposible realizar Login en VeltNube: " + too_large),
       {line + too_large}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudAnswers answers;
    answers.login = c.login;
    answers.query = Text(200, "application/xml", c.query);
    serve(cloud_, answers);
    const Reply r = get(kTarget, session(cloud_.base_url()));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    EXPECT_EQ(log_lines(), c.logs);
  }
}

TEST_F(VeltNubeRoutes, RedirectsAreFollowedOnlyWithinTheCloudsOrigin) {
  FakeHttpServer elsewhere;
  // The other server answers any request with a token, so a followed redirect would show up in its
  // requests. The last assertion demands none.
  elsewhere.reply_always(json_answer(201, R"({"token":"robado"})").reply);
  const std::string steal = elsewhere.base_url() + "/steal";
  // The same server under another name is another origin.
  const std::string renamed = "http://localhost:" + std::to_string(cloud_.port()) + "/otro";
  const std::string refused = "redirect to another origin refused: ";
  const std::string login_refused = "Imposible realizar Login en VeltNube: " + refused;
  auto with = [](auto change) {
    CloudAnswers a;
    change(a);
    return a;
  };
  // A 307 login redirect within the origin repeats the POST with its empty token header. A 302 to
  // a full address in the origin is followed with the stored token. A redirect elsewhere is
  // refused before any request goes there, and the message names the Location. A token-test
  // redirect carries the login prefix, while a query redirect does not.
  check_all({
      {.name = "a login moved within the origin keeps its method, body and headers",
       .answers = with([](CloudAnswers& a) {
         a.login = redirect(307, "/api/v3/login2");
         a.others["/api/v3/login2"] = json_answer(201, R"({"token":"movido"})");
       }),
       .seen = {"POST /api/v3/login token=", "POST /api/v3/login2 token=",
                std::string("GET ") + kQuery + " token=movido"},
       .reply = ok(R"("fila1;fila2")"),
       .kept = "movido"},
      {.name = "a query moved within the origin by a full address",
       .stored = "viejo",
       .answers = with([&](CloudAnswers& a) {
         a.query = redirect(302, cloud_.base_url() + "/api/v3/otra?y=2");
         a.others["/api/v3/otra"] = Text(200, "text/plain", "movida");
       }),
       .seen = {"GET /api/v3/auth/verify token=viejo",
                std::string("GET ") + kQuery + " token=viejo", "GET /api/v3/otra?y=2 token=viejo"},
       .reply = ok(R"("movida")"),
       .kept = "viejo"},
      {.name = "a login sent to another server: refused before the password goes there",
       .answers = with([&](CloudAnswers& a) { a.login = redirect(307, steal); }),
       .seen = {"POST /api/v3/login token="},
       .status = 400,
       .reply = fails(login_refused + steal),
       .kept = ""},
      {.name = "a token test sent to another host name of the same server",
       .stored = "viejo",
       .answers = with([&](CloudAnswers& a) { a.verify = redirect(302, renamed); }),
       .seen = {"GET /api/v3/auth/verify token=viejo"},
       .status = 400,
       .reply = fails(login_refused + renamed),
       .kept = "viejo"},
      {.name = "a query sent to another server",
       .stored = "viejo",
       .answers = with([&](CloudAnswers& a) { a.query = redirect(301, steal); }),
       .seen = {"GET /api/v3/auth/verify token=viejo",
                std::string("GET ") + kQuery + " token=viejo"},
       .status = 400,
       .reply = fails(refused + steal),
       .kept = "viejo"},
  });
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Two queries of one session at once: the second waits for the first's
// login and uses its token instead of logging in again, and the session
// keeps the token.
TEST_F(VeltNubeRoutes, TwoQueriesOfOneSessionAtOnceShareOneLogin) {
  // Fulfilled when the first login reaches the cloud, so the second query starts only while that
  // login is being held.
  std::promise<void> login_started;
  std::atomic<int> logins{0};
  cloud_.set_handler_with_headers([&](const RecordedRequest& r) {
    const std::string path = path_of(r.target);
    if (path == kLogin) {
      const int n = ++logins;
      if (n == 1) login_started.set_value();
      // Long enough for the second query to arrive while this login runs.
      return Text(201, kJson, R"({"token":"t)" + std::to_string(n) + R"("})", 300ms);
    }
    if (path == kVerify) return json_answer(200, R"({"error":"","result":"ok"})");
    return Text(200, "text/plain", "ok");
  });
  const std::string token = session(cloud_.base_url());
  // Builds a route table of its own and calls serve_request directly, so that the two queries can
  // run at the same time on their own threads.
  const auto router = http::InitRoutes();
  auto query = [&] {
    return net::detail::serve_request(
               *router, net::Request::make("GET", kTarget, {{"token", token}}, {}, "127.0.0.1"))
        .status;
  };
  std::future<int> first = std::async(std::launch::async, query);
  // Without this wait both queries could start before any login, and the test would not show one
  // query waiting for the other's login.
  ASSERT_EQ(login_started.get_future().wait_for(std::chrono::seconds(20)),
            std::future_status::ready)
      << "the first query never reached the cloud's login";
  std::future<int> second = std::async(std::launch::async, query);
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  // Only one login reached the cloud: the second query used t1 instead of logging in.
  EXPECT_EQ(logins.load(), 1);
  // The first query and the second's token test may reach the cloud in
  // either order.
  std::vector<std::string> seen = seen_all(cloud_);
  // The order varies, so the requests are sorted before comparing. The second query appears as a
  // token test with t1 followed by its query.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /api/v3/auth/verify token=t1",
                      std::string("GET ") + kQuery + " token=t1",
                      std::string("GET ") + kQuery + " token=t1",
                      "POST /api/v3/login token=",
                  }));
  EXPECT_EQ(cloud_token(token), "t1");
}

// Storing the cloud token changes only the cloud token: what another request
// of the session stored meanwhile stays.
TEST_F(VeltNubeRoutes, StoringTheCloudTokenKeepsOtherChangesOfTheSession) {
  // Declared before the handler, which reads it by reference once session() has set it.
  std::string token;
  cloud_.set_handler_with_headers([&](const RecordedRequest& r) {
    if (path_of(r.target) == kLogin) {
      // Another request of the session (the loyalty login) stores its
      // change while this one waits for the cloud.
      sesion::Lista().GuardarSesion(token, [](sesion::Sesion& s) { s.CSO.IdSesion = "cso-7"; });
      return json_answer(201, R"({"token":"nuevo"})");
    }
    return Text(200, "text/plain", "ok");
  });
  token = session(cloud_.base_url());
  ASSERT_EQ(get(kTarget, token).status, 200);
  const sesion::Snapshot stored = sesion::Lista().BuscarSesion(token);
  ASSERT_TRUE(stored);
  // The login's token is stored, while IdSesion, written into the session during the login, is
  // still "cso-7".
  EXPECT_EQ(stored->VELTNubeToken, "nuevo");
  EXPECT_EQ(stored->CSO.IdSesion, "cso-7");
}

// A TLS server on 127.0.0.1 whose certificate nobody vouches for. It records
// whether any request bytes reached it after the handshake.
class UntrustedTlsServer {
 public:
  // Builds the certificate first, binds to port 0 so the system picks a free port, and starts
  // accepting before io_ runs on its own thread.
  UntrustedTlsServer() : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_) {
    make_certificate();
    namespace ip = boost::asio::ip;
    acceptor_.open(ip::tcp::v4());
    acceptor_.bind({ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accept();
    runner_ = std::thread([this] { io_.run(); });
  }
  // Stops the loop so that join can return. Pending accepts and reads are dropped.
  ~UntrustedTlsServer() {
    io_.stop();
    runner_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // Reads under mu_, because Read appends on the io thread.
  std::string received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  bool handshake_done() const { return handshake_done_; }

 private:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  // A P-256 key and a certificate that it signs itself. Serial 1, valid from a minute ago to an
  // hour ahead, with subject and issuer both CN 127.0.0.1.
  void make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // ASSERT_NE can stop this void method early, leaving the server without a certificate.
    ASSERT_NE(key, nullptr);
    // X509 versions count from zero, so 2 means version 3, which certificate extensions such as
    // the subject alternative name require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // The address matches: only the trust is missing.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    // Writes through a memory BIO and copies its bytes into a string before freeing the BIO.
    auto pem = [](auto write) {
      BIO* bio = BIO_new(BIO_s_mem());
      write(bio);
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      std::string text(data, static_cast<size_t>(n));
      BIO_free(bio);
      return text;
    };
    const std::string cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    const std::string key_pem = pem(
        [&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    // Both objects can be freed here because the context loads the PEM copies.
    X509_free(cert);
    EVP_PKEY_free(key);
    tls_.use_certificate(boost::asio::buffer(cert_pem), boost::asio::ssl::context::pem);
    tls_.use_private_key(boost::asio::buffer(key_pem), boost::asio::ssl::context::pem);
  }

  // Re-arms itself after each connection. Each stream stays alive only through the handlers that
  // capture its shared_ptr.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto stream = std::make_shared<Stream>(std::move(s), tls_);
      stream->async_handshake(Stream::server, [this, stream](boost::system::error_code hec) {
        // A failed handshake, as when the client rejects the certificate, returns without reading
        // and leaves handshake_done_ false.
        if (hec) return;
        handshake_done_ = true;
        Read(stream);
      });
      accept();
    });
  }
  // Appends each chunk and reads again until an error or the peer closing ends the loop.
  void Read(std::shared_ptr<Stream> stream) {
    auto buf = std::make_shared<std::array<char, 4096>>();
    stream->async_read_some(boost::asio::buffer(*buf),
                            [this, stream, buf](boost::system::error_code ec, size_t n) {
                              if (ec) return;
                              {
                                std::lock_guard lock(mu_);
                                received_.append(buf->data(), n);
                              }
                              Read(stream);
                            });
  }

  // io_ must be declared before acceptor_, which is constructed from it. Members are initialized
  // in declaration order.
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread runner_;
  std::mutex mu_;
  std::string received_;
  std::atomic<bool> handshake_done_{false};
};

TEST_F(VeltNubeRoutes, AnHttpsCloudMustShowATrustedCertificate) {
  UntrustedTlsServer untrusted;
  // An https address whose certificate matches the host, so the refusal can come only from a
  // certificate that is signed by itself.
  const std::string token =
      session("https://127.0.0.1:" + std::to_string(untrusted.port()), "", "secreto");
  const Reply r = get(kTarget, token);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Imposible realizar Login en VeltNube: SSL peer certificate"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("self-signed certificate"), std::string::npos) << r.body;
  // The client refused during the handshake, so the server never saw it finish.
  EXPECT_FALSE(untrusted.handshake_done());
  EXPECT_EQ(untrusted.received(), "");  // the password never left
}

TEST(VeltNubeSettings, TheTimeLimitComesFromTheRegistryWithItsLogLine) {
  struct Case {
    const char* value;  // null: not in the registry
    long seconds;
    std::string line;
  };
  // Only a positive whole number is taken. Absent gives 30 with no log line, while 0, a negative,
  // a unit suffix and empty each give 30 and the invalid line.
  const std::vector<Case> cases = {
      {nullptr, 30, ""},
      {"45", 45, "VELTNUBETIMEOUT CARGADO DESDE REGISTRO"},
      {"0", 30, "VELTNUBETIMEOUT INVALIDO EN REGISTRO, DEFAULT 30"},
      {"-5", 30, "VELTNUBETIMEOUT INVALIDO EN REGISTRO, DEFAULT 30"},
      {"10s", 30, "VELTNUBETIMEOUT INVALIDO EN REGISTRO, DEFAULT 30"},
      {"", 30, "VELTNUBETIMEOUT INVALIDO EN REGISTRO, DEFAULT 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
    TempLog log;
    // A registry file in text form with RootFolder set in every case. Only the timeout key varies.
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n"
        "\"RootFolder\"=\"/srv/velt\"\n";
    if (c.value != nullptr) text += "\"VeltNubeTimeoutSeconds\"=\"" + std::string(c.value) + "\"\n";
    const settings::Settings s = settings::load(platform::Registry::parse(text)).value();
    EXPECT_EQ(s.VeltNubeTimeoutSeconds, c.seconds);
    const std::string written = log.text();
    if (c.line.empty()) {
      // When the key is absent, nothing mentioning VELTNUBE is logged.
      EXPECT_EQ(written.find("VELTNUBE"), std::string::npos) << written;
    } else {
      // The leading space and trailing newline make the line match only as a whole message at the
      // end of a log line.
      EXPECT_NE(written.find(" " + c.line + "\n"), std::string::npos) << written;
    }
  }
}

}  // namespace
}  // namespace velt::testing
