/*
 * Runs routes in-process: SetUp makes a fresh log and a root folder with company "EMP", applies
 * the settings, initialises the component from the registry and builds the real route table.
 * log_in stores sessions whose tokens TearDown removes. send serves one request through the route
 * table, first noting how long the component's journal and the log text are. recorded_calls and
 * log_lines read only what lies past those marks, so they always show what the last request did.
 */
#include "support/route_fixture.h"

#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>

#include "app/middleware/login_limit.h"
#include "app/sesion/sesion.h"
#include "app/veltx/veltx.h"
#include "assembly/routes.h"
#include "net/serve_request.h"

namespace velt::testing {

namespace fs = std::filesystem;

// Names are compared without regard to case; the first match wins, and an empty string means the
// header is absent.
std::string Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return v;
    }
  }
  return {};
}

void RouteFixture::SetUp() {
  log_ = std::make_unique<TempLog>();
  // The root must exist before RootFolder points at it, and the settings are applied before the
  // component is initialised and the routes are built.
  root_ = prepare_root();
  settings_.RootFolder = root_;
  settings_.NadroNamespace = "http://tempuri.org/";
  apply_settings();
  // Refused logins of earlier tests do not count against this one.
  middleware::login_limit().reset(clock::system());
  veltx::init(component_registry());
  router_ = http::InitRoutes();
}

std::string RouteFixture::prepare_root() {
  const std::string root = scripted_.folder() + "/root";
  fs::create_directories(root + "/EMP");
  return root;
}

void RouteFixture::TearDown() {
  // Removing each token keeps sessions of one test out of the shared session list in the next.
  for (const std::string& token : tokens_) sesion::Lista().quitar_por_token(token);
  router_.reset();
  log_.reset();
}

void RouteFixture::apply_settings() {
  settings::set(settings_);
}

std::string RouteFixture::log_in(const std::string& nadro_usr) {
  // The counter is static, so tokens stay distinct across every test in the process, even though
  // each fixture is new.
  static int counter = 0;
  sesion::Sesion s;
  s.Token = "token-" + std::to_string(++counter);
  s.Key = "key";
  s.NumUser = "1";
  s.Password = "secreto";
  s.Folder = company_folder();
  s.NumAlm = "1";
  s.FechaExpira = sesion::fecha_de(std::chrono::system_clock::now());
  s.CSO.NadroUsr = nadro_usr;
  auto instance = veltx::NewVeltX();
  EXPECT_TRUE(instance.ok()) << (instance.ok() ? "" : instance.error().message);
  // On failure the session is stored without an instance, and the EXPECT above has already failed
  // the test.
  if (instance.ok()) s.VeltX = std::move(instance.value());
  tokens_.push_back(s.Token);
  sesion::Lista().AgregarSesion(std::move(s));
  return tokens_.back();
}

Reply RouteFixture::send(net::Request request) {
  // These marks bound recorded_calls and log_lines to what this request adds.
  journal_mark_ = scripted_.journal().size();
  log_mark_ = log_->text().size();
  // Routes that read the client address get a loopback one unless the test named another.
  if (request.client_ip.empty()) request.client_ip = "127.0.0.1";
  net::Response r = net::detail::serve_request(*router_, std::move(request));
  Reply reply{r.status, std::move(r.body), {}, std::move(r.headers)};
  reply.content_type = reply.header("Content-Type");
  return reply;
}

namespace {
net::Request make(std::string method, std::string target, std::string body,
                  const std::string& token) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("token", token);
  return net::Request::make(method, target, headers, std::move(body));
}
}  // namespace

Reply RouteFixture::get(const std::string& target, const std::string& token) {
  return send(make("GET", target, "", token));
}
Reply RouteFixture::post(const std::string& target, const std::string& body,
                         const std::string& token) {
  return send(make("POST", target, body, token));
}
Reply RouteFixture::put(const std::string& target, const std::string& body,
                        const std::string& token) {
  return send(make("PUT", target, body, token));
}

std::vector<ComponentCallSeen> RouteFixture::recorded_calls() const {
  std::vector<ComponentCallSeen> calls;
  const std::vector<std::string> lines = scripted_.journal();
  for (size_t i = journal_mark_; i < lines.size(); ++i) {
    // Each journal line is a JSON object; events other than "call" are skipped, and a missing
    // "args" gives a call with no arguments.
    const boost::json::value v = boost::json::parse(lines[i]);
    const auto& o = v.as_object();
    if (o.at("event").as_string() != "call") continue;
    ComponentCallSeen call;
    call.name = std::string(o.at("name").as_string());
    if (const auto* args = o.if_contains("args")) {
      for (const auto& a : args->as_array()) call.args.emplace_back(a.as_string());
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> RouteFixture::log_lines() const {
  std::vector<std::string> lines;
  // A trailing newline adds no empty line, because the loop ends when start passes the end; an
  // empty line in the middle is kept as "".
  const std::string text = log_->text().substr(log_mark_);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // "[VelServerV2]YYYY/MM/DD HH:MM:SS message"
    const size_t blank = line.find(' ', line.find(' ') + 1);
    // The prefix ends at the second space, after the time. A line with fewer than two spaces is
    // kept whole.
    lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    start = end + 1;
  }
  return lines;
}

}  // namespace velt::testing
