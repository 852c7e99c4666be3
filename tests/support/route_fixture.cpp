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
  root_ = PrepareRoot();
  settings_.RootFolder = root_;
  settings_.NadroNamespace = "http://tempuri.org/";
  ApplySettings();
  // Refused logins of earlier tests do not count against this one.
  middleware::LoginLimit().Reset(clock::System());
  veltx::Init(ComponentRegistry());
  router_ = http::InitRoutes();
}

std::string RouteFixture::PrepareRoot() {
  const std::string root = scripted_.folder() + "/root";
  fs::create_directories(root + "/EMP");
  return root;
}

void RouteFixture::TearDown() {
  for (const std::string& token : tokens_) sesion::Lista().QuitarPorToken(token);
  router_.reset();
  log_.reset();
}

void RouteFixture::ApplySettings() {
  settings::Set(settings_);
}

std::string RouteFixture::LogIn(const std::string& nadro_usr) {
  static int counter = 0;
  sesion::Sesion s;
  s.Token = "token-" + std::to_string(++counter);
  s.Key = "key";
  s.NumUser = "1";
  s.Password = "secreto";
  s.Folder = CompanyFolder();
  s.NumAlm = "1";
  s.FechaExpira = sesion::FechaDe(std::chrono::system_clock::now());
  s.CSO.NadroUsr = nadro_usr;
  auto instance = veltx::NewVeltX();
  EXPECT_TRUE(instance.ok()) << (instance.ok() ? "" : instance.error().message);
  if (instance.ok()) s.VeltX = std::move(instance.value());
  tokens_.push_back(s.Token);
  sesion::Lista().AgregarSesion(std::move(s));
  return tokens_.back();
}

Reply RouteFixture::Send(net::Request request) {
  journal_mark_ = scripted_.Journal().size();
  log_mark_ = log_->text().size();
  if (request.client_ip.empty()) request.client_ip = "127.0.0.1";
  net::Response r = net::detail::serve_request(*router_, std::move(request));
  Reply reply{r.status, std::move(r.body), {}, std::move(r.headers)};
  reply.content_type = reply.header("Content-Type");
  return reply;
}

namespace {
net::Request Make(std::string method, std::string target, std::string body,
                  const std::string& token) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("token", token);
  return net::Request::Make(method, target, headers, std::move(body));
}
}  // namespace

Reply RouteFixture::Get(const std::string& target, const std::string& token) {
  return Send(Make("GET", target, "", token));
}
Reply RouteFixture::Post(const std::string& target, const std::string& body,
                         const std::string& token) {
  return Send(Make("POST", target, body, token));
}
Reply RouteFixture::Put(const std::string& target, const std::string& body,
                        const std::string& token) {
  return Send(Make("PUT", target, body, token));
}

std::vector<ComponentCallSeen> RouteFixture::Calls() const {
  std::vector<ComponentCallSeen> calls;
  const std::vector<std::string> lines = scripted_.Journal();
  for (size_t i = journal_mark_; i < lines.size(); ++i) {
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

std::vector<std::string> RouteFixture::LogLines() const {
  std::vector<std::string> lines;
  const std::string text = log_->text().substr(log_mark_);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // "[VelServerV2]YYYY/MM/DD HH:MM:SS message"
    const size_t blank = line.find(' ', line.find(' ') + 1);
    lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    start = end + 1;
  }
  return lines;
}

}  // namespace velt::testing
