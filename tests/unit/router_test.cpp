// The route table and the global chain: matching, group middleware fixed at
// the time a route is added, redirects, the not-found answer and CORS.
#include "net/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/middleware/cors.h"
#include "app/middleware/recovery.h"
#include "app/middleware/request_log.h"

namespace velt::net {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Compares field names exactly, so a header set under another letter case is not found here; the
// first match wins, and an absent header gives nullopt.
std::optional<std::string> response_header(const Context& ctx, std::string_view name) {
  for (const auto& [field, value] : ctx.response().headers) {
    if (field == name) return value;
  }
  return std::nullopt;
}

// Appends a step's name to the "X-Trace" answer header, so a case can tell
// which middleware ran and in which order.
Handler trace(std::string name) {
  // Each call appends to the existing value with a comma, so two traced steps leave "log,late".
  // The step then calls next(), which keeps the chain going to the handler.
  return [name = std::move(name)](Context& ctx) {
    auto so_far = response_header(ctx, "X-Trace").value_or("");
    ctx.set_header("X-Trace", so_far.empty() ? name : so_far + "," + name);
    ctx.next();
  };
}

// Stands in for the token check in front of a handler: refuses a request
// without a "token" header.
Handler with_token(Handler handler) {
  // The lookup finds the cases' "Token" header even though the spelling differs in case, as the
  // last test shows. A missing header ends the request with 401 and never calls the wrapped
  // handler.
  return [handler = std::move(handler)](Context& ctx) {
    if (!ctx.header("token")) {
      ctx.respond(401, "no token");
      return;
    }
    handler(ctx);
  };
}

// The body is the text, then ":value" for each non-empty "id" and "numdoc" parameter, so GET
// /api/v4/ventas/clientes/7 answers "cliente:7". POST answers 201 and every other method answers
// 200, which lets the cases tell which route ran.
Handler answer(std::string text) {
  return [text = std::move(text)](Context& ctx) {
    std::string body = text;
    for (const char* name : {"id", "numdoc"}) {
      if (auto value = ctx.param(name); !value.empty()) body += ":" + value;
    }
    ctx.respond(ctx.method() == "POST" ? 201 : 200, body);
  };
}

// The shape of the server's own table: open routes and routes behind the
// token check side by side.
std::shared_ptr<Router> api_router() {
  // The global trace runs before CORS on every request, so each case expects "log" even for 404
  // and OPTIONS. Group prefixes are given with and without leading or trailing slashes, so the
  // table also checks that they join into the same paths.
  auto router = std::make_shared<Router>();
  router->use(trace("log"));
  router->use(middleware::CORSMiddleware());
  Group api = router->group("api/v4/");
  api.get("", answer("root"));
  Group auth = api.group("/auth");
  auth.post("/login", answer("login"));
  auth.get("/verify", with_token(answer("verify")));
  api.get("/open", answer("open"));
  Group clientes = api.group("ventas/clientes");
  clientes.get("", with_token(answer("list")));
  clientes.get("/:id", with_token(answer("cliente")));
  clientes.post("", with_token(answer("create")));
  clientes.get("/tipo", with_token(answer("tipo")));
  clientes.get("/tipo/:id", with_token(answer("tipo")));
  // This route is registered with a trailing slash, so a request without one is redirected to add
  // it.
  api.group("/movimientos").get("/", with_token(answer("movs")));
  api.put("inventario/tomainvv1/:numdoc", with_token(answer("update")));
  return router;
}

// A null location means the answer must carry no Location header. The trace defaults to "log", the
// global step every request passes.
struct Case {
  const char* name;
  const char* method;
  const char* target;
  Headers headers;
  int status;
  const char* body;
  const char* location = nullptr;
  const char* trace = "log";
};

// Each Case instance serves one request through the shared table and checks its status, body,
// Location, trace and CORS origin.
class RouterTable : public ::testing::TestWithParam<Case> {};

TEST_P(RouterTable, answers) {
  // Built once and shared by every case. Each case serves a fresh Context, so no request state
  // carries over.
  static const auto router = api_router();
  const Case& c = GetParam();
  Context ctx(Request::make(c.method, c.target, c.headers));
  router->serve(ctx);
  EXPECT_EQ(ctx.response().status, c.status);
  EXPECT_EQ(ctx.response().body, c.body);
  EXPECT_EQ(response_header(ctx, "Location").value_or(""), c.location ? c.location : "");
  EXPECT_EQ(response_header(ctx, "X-Trace").value_or(""), c.trace);
  // The global chain runs for every request, so CORS headers are always set.
  EXPECT_EQ(response_header(ctx, "Access-Control-Allow-Origin").value_or(""), "*");
  // Only the not-found answer has its content type pinned.
  if (c.status == 404) {
    EXPECT_EQ(response_header(ctx, "Content-Type").value_or(""), "text/plain; charset=utf-8");
  }
}

// The capitalised name tests that header lookup ignores case, since with_token asks for "token".
const Headers kToken = {{"Token", "t"}};

// Redirects keep the query string. GET gets 301 and POST gets 307, which keeps the method and
// body. A method without a route is 404, not a method error. An empty parameter segment matches
// nothing. OPTIONS answers 200 on any path, before any slash fix.
INSTANTIATE_TEST_SUITE_P(
    routes, RouterTable,
    ::testing::Values(
        Case{"root_without_token", "GET", "/api/v4/", {}, 200, "root"},
        Case{"open_route_before_check", "POST", "/api/v4/auth/login", {}, 201, "login"},
        Case{"guarded_route_without_token", "GET", "/api/v4/auth/verify", {}, 401, "no token"},
        Case{"open_route_beside_guarded", "GET", "/api/v4/open", {}, 200, "open"},
        Case{"guarded_param_route_without_token",
             "GET",
             "/api/v4/ventas/clientes/7",
             {},
             401,
             "no token"},
        Case{"param", "GET", "/api/v4/ventas/clientes/7", kToken, 200, "cliente:7"},
        Case{"param_is_decoded", "GET", "/api/v4/ventas/clientes/A%20B%2Fc", kToken, 200,
             "cliente:A B/c"},
        Case{"static_beats_param", "GET", "/api/v4/ventas/clientes/tipo", kToken, 200, "tipo"},
        Case{"static_then_param", "GET", "/api/v4/ventas/clientes/tipo/3", kToken, 200, "tipo:3"},
        Case{"param_of_put", "PUT", "/api/v4/inventario/tomainvv1/12", kToken, 200, "update:12"},
        Case{"query_ignored_for_matching", "GET", "/api/v4/ventas/clientes?q=x", kToken, 200,
             "list"},
        Case{"wrong_method", "GET", "/api/v4/auth/login", {}, 404, "404 page not found"},
        Case{"no_route", "GET", "/api/v4/nowhere", kToken, 404, "404 page not found"},
        Case{"empty_param_is_no_route",
             "GET",
             "/api/v4/inventario/tomainvv1/",
             {},
             404,
             "404 page not found"},
        Case{"slash_added_get", "GET", "/api/v4/movimientos", {}, 301, "", "/api/v4/movimientos/"},
        Case{"slash_added_keeps_query",
             "GET",
             "/api/v4/movimientos?limit=5&q=a%20b",
             {},
             301,
             "",
             "/api/v4/movimientos/?limit=5&q=a%20b"},
        Case{"slash_removed_post",
             "POST",
             "/api/v4/ventas/clientes/",
             {},
             307,
             "",
             "/api/v4/ventas/clientes"},
        Case{"slash_removed_after_param",
             "GET",
             "/api/v4/ventas/clientes/9/",
             {},
             301,
             "",
             "/api/v4/ventas/clientes/9"},
        Case{"root_without_slash", "GET", "/api/v4", {}, 301, "", "/api/v4/"},
        Case{"options_on_route", "OPTIONS", "/api/v4/ventas/clientes/7", {}, 200, ""},
        Case{"options_anywhere", "OPTIONS", "/no/such/path", {}, 200, ""},
        Case{"options_needs_no_slash_fix", "OPTIONS", "/api/v4/movimientos", {}, 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// This request passes empty headers and body and a remote address. CORS answers it itself and
// aborts, so nothing after it in the chain runs.
TEST(Router, OptionsAnswerCarriesTheFourCorsHeaders) {
  auto router = api_router();
  Context ctx(Request::make("OPTIONS", "/anything", {}, {}, "127.0.0.1"));
  router->serve(ctx);
  EXPECT_EQ(response_header(ctx, "Access-Control-Allow-Headers"),
            "Origin, Content-Type, Accept, token");
  EXPECT_EQ(response_header(ctx, "Access-Control-Allow-Methods"),
            "POST, GET, PUT, DELETE, OPTIONS");
  EXPECT_EQ(response_header(ctx, "Connection"), "keep-alive");
  EXPECT_TRUE(ctx.aborted());
}

// An earlier step sets the origin in lowercase. After CORS, exactly one origin header remains,
// under either spelling, and its value is "*".
TEST(Router, CorsReplacesEarlierValues) {
  Router router;
  router.use([](Context& ctx) {
    ctx.set_header("access-control-allow-origin", "https://one.example");
    ctx.next();
  });
  router.use(middleware::CORSMiddleware());
  router.group("/").get("/x", answer("x"));
  Context ctx(Request::make("GET", "/x"));
  router.serve(ctx);
  size_t count = 0;
  for (const auto& [name, value] : ctx.response().headers) {
    if (name == "Access-Control-Allow-Origin" || name == "access-control-allow-origin") {
      ++count;
      EXPECT_EQ(value, "*");
    }
  }
  EXPECT_EQ(count, 1u);
}

// Code after next() runs once the later steps return, so the outer step sees the final status. For
// "/b" there is no route, yet both global steps still run around the 404.
TEST(Router, GlobalMiddlewareWrapsLaterStepsInOrder) {
  Router router;
  std::vector<std::string> events;
  router.use([&](Context& ctx) {
    events.push_back("outer before");
    ctx.next();
    events.push_back("outer after, status " + std::to_string(ctx.response().status));
  });
  router.use([&](Context& ctx) {
    events.push_back("inner");
    ctx.next();
  });
  router.group("/").get("/a", [&](Context& ctx) {
    events.push_back("handler");
    ctx.respond(200, "a");
  });
  for (const char* target : {"/a", "/b"}) {
    Context ctx(Request::make("GET", target));
    router.serve(ctx);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"outer before", "inner", "handler", "outer after, status 200",
                                      "outer before", "inner", "outer after, status 404"}));
}

// A global step added after a route still runs for that route. The global chain is read when a
// request is served, not when the route is added.
TEST(Router, GlobalMiddlewareAddedLaterStillRunsForEveryRoute) {
  Router router;
  router.group("/").get("/a", answer("a"));
  router.use(trace("late"));
  Context ctx(Request::make("GET", "/a"));
  router.serve(ctx);
  EXPECT_EQ(response_header(ctx, "X-Trace"), "late");
}

// A step that aborts without calling next() keeps the handler from running.
TEST(Router, AbortStopsTheChainBeforeTheHandler) {
  Router router;
  bool handler_ran = false;
  router.use([](Context& ctx) { ctx.abort(); });
  router.group("/").get("/a", [&](Context&) { handler_ran = true; });
  Context ctx(Request::make("GET", "/a"));
  router.serve(ctx);
  EXPECT_FALSE(handler_ran);
}

// Two parameters with different names at the same position of one method's table conflict, even
// when the paths go on differently. The same path under another method is allowed.
TEST(Router, RefusesAmbiguousTables) {
  Router router;
  Group root = router.group("/");
  root.get("/a/:id", answer("a"));
  EXPECT_THROW(root.get("/a/:id", answer("again")), std::invalid_argument);
  EXPECT_THROW(root.get("/a/:other/x", answer("renamed")), std::invalid_argument);
  EXPECT_NO_THROW(root.post("/a/:other", answer("other method")));
}

// Answers the router gives itself (OPTIONS, not found and slash redirects) run on the network
// thread. other_form marks the redirect case.
TEST(Router, RequestsWithoutARouteHandlerStayOnTheNetworkThread) {
  auto router = api_router();
  EXPECT_EQ(router->match("OPTIONS", "/api/v4/").runs(), Runs::kOnNetworkThread);
  EXPECT_EQ(router->match("GET", "/nowhere").runs(), Runs::kOnNetworkThread);
  const Match redirect = router->match("GET", "/api/v4/movimientos");
  EXPECT_EQ(redirect.runs(), Runs::kOnNetworkThread);
  EXPECT_TRUE(redirect.other_form);
  // A bare handler may wait.
  EXPECT_EQ(router->match("GET", "/api/v4/").runs(), Runs::kOnWorkers);
  EXPECT_EQ(router->match("GET", "/api/v4/ventas/clientes/5").runs(), Runs::kOnWorkers);
}

TEST(Router, TheMatchCarriesTheRouteItsParametersAndWhereItRuns) {
  Router router;
  Group root = router.group("/");
  root.get("/inline", Endpoint(answer("i"), Runs::kOnNetworkThread));
  // The guards value is stored on the route unchanged and read back below.
  root.handle("GET", "/outside/:id", Endpoint(answer("o"), Runs::kOnOutsideWorkers), 0x5);
  root.get("/plain", answer("p"));
  EXPECT_EQ(router.match("GET", "/inline").runs(), Runs::kOnNetworkThread);
  EXPECT_EQ(router.match("GET", "/plain").runs(), Runs::kOnWorkers);
  // With no POST route here, the answer is not found, which runs on the network thread.
  EXPECT_EQ(router.match("POST", "/inline").runs(), Runs::kOnNetworkThread);  // no such route
  const Match outside = router.match("GET", "/outside/A%2F7");
  ASSERT_NE(outside.route, nullptr);
  EXPECT_EQ(outside.runs(), Runs::kOnOutsideWorkers);
  EXPECT_EQ(outside.route->path, "/outside/:id");
  EXPECT_EQ(outside.route->guards, 0x5u);
  // Parameters come back percent-decoded, so "A%2F7" becomes "A/7" after matching, and the encoded
  // slash does not split the segment.
  EXPECT_EQ(outside.params, (Params{{"id", "A/7"}}));
  // Served from the match: the route's handler sees the parameter as matched.
  Context ctx(Request::make("GET", "/outside/A%2F7"));
  // Serving from an existing match passes its parameters to the handler without matching again.
  router.serve(ctx, outside);
  EXPECT_EQ(ctx.response().body, "o:A/7");
}

// Both a standard exception and a thrown int become status 500 with an empty body, and serve()
// does not rethrow.
TEST(recovery, TurnsAFaultIntoAnEmpty500AndStopsTheChain) {
  Router router;
  router.use(middleware::recovery());
  router.use(middleware::CORSMiddleware());
  router.group("/").get("/boom", [](Context&) { throw std::runtime_error("broken"); });
  router.group("/").get("/odd", [](Context&) { throw 42; });
  for (const char* target : {"/boom", "/odd"}) {
    Context ctx(Request::make("GET", target));
    EXPECT_NO_THROW(router.serve(ctx));
    EXPECT_EQ(ctx.response().status, 500) << target;
    EXPECT_EQ(ctx.response().body, "") << target;
  }
}

// A status chosen before the throw is kept, not replaced by 500.
TEST(recovery, KeepsAnAnswerThatWasAlreadyChosen) {
  Router router;
  router.use(middleware::recovery());
  router.group("/").get("/late", [](Context& ctx) {
    ctx.respond(201, "made");
    throw std::logic_error("after answering");
  });
  Context ctx(Request::make("GET", "/late"));
  router.serve(ctx);
  EXPECT_EQ(ctx.response().status, 201);
}

// With no recovery step in the chain, serve() lets the exception reach its caller.
TEST(Router, WithoutRecoveryAFaultReachesTheCaller) {
  Router router;
  router.group("/").get("/boom", [](Context&) { throw std::runtime_error("broken"); });
  Context ctx(Request::make("GET", "/boom"));
  EXPECT_THROW(router.serve(ctx), std::runtime_error);
}

// The line is the tag, time, status, right-aligned duration with three decimals, address, method
// and quoted path, separated by " | ".
TEST(request_log, LineNamesTheRequestAndCannotBeForged) {
  EXPECT_EQ(
      middleware::access_line("2026/12/16 - 08:40:00", 200, 1.234, "127.0.0.1", "GET", "/api/v4/"),
      "[VELT] 2026/12/16 - 08:40:00 | 200 |    1.234ms | 127.0.0.1 | GET \"/api/v4/\"");
  // In the path, a quote becomes \", a newline becomes \x0a and a backslash is doubled. With no
  // raw newline left, a path cannot start a line that looks like a new entry.
  const std::string forged =
      middleware::access_line("t", 404, 0, "::1", "GET", "/a\"\n[VELT] fake\\");
  EXPECT_EQ(forged.find('\n'), std::string::npos);
  EXPECT_NE(forged.find(R"("/a\"\x0a[VELT] fake\\")"), std::string::npos) << forged;
}

// A value of nullopt means the key is absent. An empty string means the key was given with no "=".
struct QueryCase {
  const char* target;
  const char* key;
  std::optional<std::string> value;
};

class ContextQuery : public ::testing::TestWithParam<QueryCase> {};

// query() returns the first decoded value of a key. "+" and %20 both decode to a space. A pair
// with a bad escape is skipped, so the next "q" is used. ";" does not separate pairs, and it drops
// that pair. Keys are matched case-sensitively after decoding.
TEST_P(ContextQuery, DecodesTheFirstValue) {
  const auto& c = GetParam();
  Context ctx(Request::make("GET", c.target));
  EXPECT_EQ(ctx.query(c.key), c.value) << c.target;
}

INSTANTIATE_TEST_SUITE_P(Values, ContextQuery,
                         ::testing::Values(QueryCase{"/a?q=tuerca", "q", "tuerca"},
                                           QueryCase{"/a?q=a+b%20c", "q", "a b c"},
                                           QueryCase{"/a?limit=5&q=x&q=y", "q", "x"},
                                           QueryCase{"/a?q", "q", ""},
                                           QueryCase{"/a?q=%zz&q=ok", "q", "ok"},
                                           QueryCase{"/a?q=1;x=2", "q", std::nullopt},
                                           QueryCase{"/a?Q=1", "q", std::nullopt},
                                           QueryCase{"/a", "q", std::nullopt},
                                           QueryCase{"/a?%71=encoded-key", "q", "encoded-key"}));

// Header names match in any case, and the first of two duplicates wins. path() excludes the query
// and stays percent-encoded.
TEST(Context, HeadersMatchWithoutCaseAndPathStopsAtQuery) {
  Context ctx(Request::make("GET", "/a%20b?x=1", {{"Content-Type", "a"}, {"content-type", "b"}}));
  EXPECT_EQ(ctx.header("CONTENT-TYPE"), "a");
  EXPECT_EQ(ctx.header("token"), std::nullopt);
  EXPECT_EQ(ctx.path(), "/a%20b");
}

}  // namespace
}  // namespace velt::net
