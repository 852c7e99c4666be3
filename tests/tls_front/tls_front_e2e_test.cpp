// The TLS front that docs/deploy/nginx.conf deploys, run as it is by real
// nginx (Debian's nginx-light) with a certificate made here, in front of the
// real executable on the demo ERP, which trusts it: clients from their own
// loopback addresses log in and read an article over HTTPS, are locked out
// each under its own address, and a forged X-Forwarded-For, sent around the
// proxy or through it, names nobody.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/text_search.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;

// Where Debian installs a tool (nginx is in /usr/sbin, outside an ordinary
// user's PATH); empty when it is not installed.
std::string installed(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "" : path;
  folders += ":/usr/sbin:/usr/bin:/sbin:/bin";
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// A port nobody listens on now; the test's nginx takes it just after.
unsigned short free_port() {
  asio::io_context context;
  tcp::acceptor probe(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

bool accepts_connections(unsigned short port) {
  asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return !ec;
}

// Replaces the one place `what` stands in the site: a deployed file that no
// longer has it exactly once fails the test, which so never runs anything
// but the deployed text with its deployment's own values.
::testing::AssertionResult replace_once(std::string& text, const std::string& what,
                                        const std::string& with) {
  const size_t at = text.find(what);
  if (at == std::string::npos || text.find(what, at + 1) != std::string::npos) {
    return ::testing::AssertionFailure() << "the site must hold \"" << what << "\" once";
  }
  text.replace(at, what.size(), with);
  return ::testing::AssertionSuccess();
}

struct Reply {
  long status = 0;
  std::string body;
};

size_t keep_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One request over its own connection from the loopback address `source`,
// with libcurl; over HTTPS it trusts only the certificate `ca`.
Reply request(const std::string& url, const std::string& source, const std::string& ca,
              const std::string& method, const std::string& body = "",
              const std::vector<std::string>& headers = {}) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  EXPECT_TRUE(ready);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, curl_slist_free_all);
  Reply reply;
  const std::string interface = "host!" + source;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, interface.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  const CURLcode done = curl_easy_perform(curl.get());
  EXPECT_EQ(done, CURLE_OK) << method << " " << url << " from " << source << ": "
                            << curl_easy_strerror(done);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::string login_body(int user, const std::string& password) {
  return R"({"numuser":")" + std::to_string(user) + R"(","password":")" + password +
         R"(","folder":"FERRETERIA","numalm":"1"})";
}

class TlsFront : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not a skip: the test command installs them (scripts/install-deps.sh).
    nginx_ = installed("nginx");
    const std::string openssl = installed("openssl");
    ASSERT_FALSE(nginx_.empty()) << "nginx is not installed (Debian's nginx-light)";
    ASSERT_FALSE(openssl.empty()) << "openssl is not installed";
    const char* demo = std::getenv("VELT_DEMO_TEMPLATE");
    ASSERT_NE(demo, nullptr) << "VELT_DEMO_TEMPLATE is not set";

    std::string pattern = (fs::temp_directory_path() / "velt-tls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Run as root, nginx's workers take another user, which must reach the
    // temporary folders nginx makes in here.
    ::chmod(folder_.c_str(), 0755);
    cert_ = folder_ + "/cert.pem";
    const std::string key = folder_ + "/key.pem";
    ASSERT_EQ(run_to_end({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                          "-keyout", key, "-out", cert_},
                         folder_ + "/openssl.txt"),
              0)
        << read_text_file(folder_ + "/openssl.txt");

    const std::string root = folder_ + "/demo";
    fs::copy(demo, root, fs::copy_options::recursive);
    ServerProcessOptions o;
    o.component_library = VELT_DEMO_ERP_LIBRARY;
    o.root_folder = root;
    o.company_folder = root + "/FERRETERIA";
    o.server_values = {
        {"TrustedProxies", "127.0.0.1"}, {"LoginMaxFailures", "2"}, {"LoginWindowSeconds", "600"}};
    server_ = std::make_unique<ServerProcess>(o);

    std::string site = read_text_file(VELT_NGINX_SITE);
    ASSERT_FALSE(site.empty()) << VELT_NGINX_SITE;
    port_ = free_port();
    ASSERT_TRUE(replace_once(site, "listen 443 ssl;",
                             "listen 127.0.0.1:" + std::to_string(port_) + " ssl;"));
    ASSERT_TRUE(replace_once(site, "server 127.0.0.1:8080;",
                             "server 127.0.0.1:" + std::to_string(server_->port()) + ";"));
    ASSERT_TRUE(replace_once(site, "/etc/ssl/certs/velt-server.pem", cert_));
    ASSERT_TRUE(replace_once(site, "/etc/ssl/private/velt-server.key", key));
    std::ofstream(folder_ + "/velt-server.conf") << site;
    // Debian's nginx.conf around the site, with every path in this folder.
    std::ofstream(folder_ + "/nginx.conf")
        << "worker_processes 1;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  access_log " << folder_ << "/access.log;\n"
        << "  client_body_temp_path " << folder_ << "/client_body;\n"
        << "  proxy_temp_path " << folder_ << "/proxy;\n"
        << "  fastcgi_temp_path " << folder_ << "/fastcgi;\n"
        << "  uwsgi_temp_path " << folder_ << "/uwsgi;\n"
        << "  scgi_temp_path " << folder_ << "/scgi;\n"
        << "  include " << folder_ << "/velt-server.conf;\n"
        << "}\n";
    nginx_pid_ =
        spawn({nginx_, "-p", folder_ + "/", "-c", folder_ + "/nginx.conf", "-g",
               "daemon off; pid " + folder_ + "/nginx.pid; error_log " + folder_ + "/error.log;"},
              folder_ + "/nginx.txt");
    for (const auto until = std::chrono::steady_clock::now() + kBound;
         !accepts_connections(port_);) {
      int status = 0;
      if (::waitpid(nginx_pid_, &status, WNOHANG) == nginx_pid_) {
        nginx_pid_ = -1;
        FAIL() << "nginx ended: " << read_text_file(folder_ + "/nginx.txt")
               << read_text_file(folder_ + "/error.log");
      }
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "nginx does not listen";
      std::this_thread::sleep_for(20ms);
    }
  }

  void TearDown() override {
    if (nginx_pid_ > 0) stop_child(nginx_pid_, kBound);
    server_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  std::string front(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string direct(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // The server's access lines, once the one `what` stands in is written.
  std::string access_lines_with(const std::string& what) const {
    const auto out = [this] { return server_->stdout_text(); };
    EXPECT_TRUE(eventually_holds(out, what)) << out();
    return out();
  }

  std::string nginx_;
  std::string folder_;
  std::string cert_;
  unsigned short port_ = 0;
  pid_t nginx_pid_ = -1;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(TlsFront, AClientLogsInAndReadsAnArticleOverHttps) {
  const Reply login =
      request(front("/api/v4/auth/login"), "127.0.0.2", cert_, "POST", login_body(1, "Super-1234"));
  ASSERT_EQ(login.status, 201) << login.body;
  const std::string token(boost::json::parse(login.body).at("result").at("token").as_string());
  const Reply article = request(front("/api/v4/inventario/articulo-search/FE00004"), "127.0.0.2",
                                cert_, "GET", "", {"token: " + token});
  EXPECT_EQ(article.status, 200) << article.body;
  EXPECT_NE(article.body.find(R"("FE00004")"), std::string::npos) << article.body;
  // The server knows the client by its own address, not the proxy's.
  const std::string lines = access_lines_with("| 127.0.0.2 | GET");
  EXPECT_EQ(count(lines, "| 127.0.0.2 | POST \"/api/v4/auth/login\""), 1u) << lines;
  EXPECT_EQ(count(lines, "| 127.0.0.1 |"), 0u) << lines;
}

// The proxy passes on the bodies the server reads and refuses at once, as
// the server would, those it would refuse.
TEST_F(TlsFront, TheProxyPassesOnTheLargestBodyTheServerTakes) {
  struct Case {
    size_t bytes;
    long status;
    bool server_answered;
  };
  const size_t largest = 8 * 1024 * 1024;
  for (const Case& c : {Case{largest, 400, true}, Case{largest + 1, 413, false}}) {
    SCOPED_TRACE(c.bytes);
    const Reply r =
        request(front("/api/v4/auth/login"), "127.0.0.2", cert_, "POST", std::string(c.bytes, ' '));
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    EXPECT_EQ(r.body.starts_with(R"({"result":null,"error":)"), c.server_answered)
        << r.body.substr(0, 200);
  }
}

TEST_F(TlsFront, EachClientIsLockedOutUnderItsOwnAddressWhateverItForges) {
  struct Step {
    const char* what;
    bool through_proxy;
    const char* source;
    const char* forwarded_for;  // written by the client itself
    long status;
  };
  const Step steps[] = {
      {"a client of the proxy", true, "127.0.0.2", "", 400},
      {"its second guess", true, "127.0.0.2", "", 400},
      {"locked out", true, "127.0.0.2", "", 429},
      {"another client is not", true, "127.0.0.3", "", 400},
      {"until its own second guess", true, "127.0.0.3", "", 400},
      {"then it is too", true, "127.0.0.3", "", 429},
      {"a client naming a free one through the proxy", true, "127.0.0.3", "127.0.0.4", 429},
      {"a client naming a locked one through the proxy", true, "127.0.0.4", "127.0.0.2", 400},
      {"around the proxy, naming another", false, "127.0.0.5", "127.0.0.6", 400},
      {"its second guess, naming the same", false, "127.0.0.5", "127.0.0.6", 400},
      {"locked out under its own address", false, "127.0.0.5", "127.0.0.7", 429},
      {"the client it named was never counted", true, "127.0.0.6", "", 400},
  };
  int user = 900;
  for (const Step& s : steps) {
    std::vector<std::string> headers;
    if (*s.forwarded_for != '\0')
      headers.push_back(std::string("X-Forwarded-For: ") + s.forwarded_for);
    const std::string login = "/api/v4/auth/login";
    const Reply r = request(s.through_proxy ? front(login) : direct(login), s.source, cert_, "POST",
                            login_body(++user, "wrong"), headers);
    EXPECT_EQ(r.status, s.status) << s.what << ": " << r.body;
  }
  const std::string log = server_->log_text();
  EXPECT_EQ(count(log, "bloqueado el cliente "), 3u) << log;
  for (const char* locked : {"127.0.0.2", "127.0.0.3", "127.0.0.5"}) {
    EXPECT_EQ(count(log, std::string("bloqueado el cliente ") + locked + " "), 1u) << log;
  }
  const std::string lines = access_lines_with("| 127.0.0.6 | POST");
  EXPECT_EQ(count(lines, "| 127.0.0.1 |"), 0u) << lines;
}

}  // namespace
}  // namespace velt::testing
