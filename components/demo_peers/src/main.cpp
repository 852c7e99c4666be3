// velt-demo-peers: the demo's stand-ins for the two services outside the
// server, the loyalty SOAP service and the cloud query service, each on its
// own port of 127.0.0.1.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud_service.h"
#include "component_support/clock.h"
#include "component_support/sqlite.h"
#include "http_listener.h"
#include "loyalty_service.h"
#include "loyalty_store.h"

namespace {

// Printed to stderr with exit status 2 whenever parse_options refuses the arguments.
constexpr const char* kUsage =
    "usage: velt-demo-peers --loyalty-port N --cloud-port M --data DIR --erp-root ROOT\n"
    "                       [--token-seconds S] [--namespace URI] [--test-clock]\n"
    "  --loyalty-port   port of the loyalty SOAP service on 127.0.0.1 (0: any free port)\n"
    "  --cloud-port     port of the cloud query service on 127.0.0.1 (0: any free port)\n"
    "  --data           folder for the loyalty service's database (created if missing)\n"
    "  --erp-root       folder holding the demo ERP's company folders (read only)\n"
    "  --token-seconds  lifetime of a cloud token (default 120)\n"
    "  --namespace      XML namespace of the loyalty service (default http://tempuri.org/)\n"
    "  --test-clock     for tests only: POST /_test/clock/advance?seconds=N on the cloud\n"
    "                   port moves the cloud service's clock forward\n";

struct Options {
  unsigned short loyalty_port = 0, cloud_port = 0;
  std::string data, erp_root, service_namespace = demo_peers::kDefaultServiceNamespace;
  long token_seconds = 120;
  bool test_clock = false;
};

// The path of the test clock's advance, on the cloud port.
constexpr std::string_view kClockAdvancePath = "/_test/clock/advance";

// Parses into long long first, so a value beyond T is caught before the cast. The whole text must
// be a number: '8080x', '-1' and, for a port, '65536' all return false and leave out unchanged.
template <typename T>
bool read_number(const std::string& text, T& out, T max) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > static_cast<long long>(max)) {
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

bool parse_options(int argc, char** argv, Options& options) {
  std::map<std::string, std::string> given;
  // Arguments are read as name and value, stepping two at a time; --test-clock steps back one so
  // that only it is consumed. A second --test-clock is taken as an ordinary name and is refused
  // later as unknown or as lacking a value.
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--test-clock" && !options.test_clock) {
      options.test_clock = true;
      --i;  // a switch: no value follows
      continue;
    }
    // Refuses a missing value, a name without the -- prefix and any flag given twice.
    if (i + 1 >= argc || name.rfind("--", 0) != 0 || given.count(name)) return false;
    given[name] = argv[i + 1];
  }
  for (const char* required : {"--loyalty-port", "--cloud-port", "--data", "--erp-root"}) {
    if (!given.count(required)) return false;
  }
  for (const auto& [name, value] : given) {
    bool ok = true;
    if (name == "--loyalty-port") {
      ok = read_number<unsigned short>(value, options.loyalty_port, 65535);
    } else if (name == "--cloud-port") {
      ok = read_number<unsigned short>(value, options.cloud_port, 65535);
    } else if (name == "--token-seconds") {
      ok = read_number<long>(value, options.token_seconds, 7 * 24 * 3600);
    } else if (name == "--data") {
      options.data = value;
    } else if (name == "--erp-root") {
      options.erp_root = value;
    } else if (name == "--namespace") {
      options.service_namespace = value;
    } else {
      ok = false;
    }
    // An empty value is refused for every flag, including --namespace, so a default is kept only
    // by leaving its flag out.
    if (!ok || value.empty()) return false;
  }
  return true;
}

// POST /_test/clock/advance?seconds=N: moves the clock N seconds forward,
// so that a test sees a token expire without waiting for it.
demo_peers::PeerResponse advance_clock(component_support::ShiftedClock& clock,
                                       const demo_peers::PeerRequest& request) {
  constexpr std::string_view kQuery = "?seconds=";
  // The caller routes only targets that start with the path, so cutting at its length leaves the
  // query. '/_test/clock/advance?seconds=130' leaves '?seconds=130' and moves the clock 130 s,
  // past the default 120 s token lifetime.
  std::string_view query = std::string_view(request.target).substr(kClockAdvancePath.size());
  long seconds = 0;
  // Any other method, another query or a count outside 0 to one year gets 400 and leaves the clock
  // unchanged.
  if (request.method != "POST" || query.substr(0, kQuery.size()) != kQuery ||
      !read_number<long>(std::string(query.substr(kQuery.size())), seconds, 365L * 24 * 3600)) {
    return demo_peers::PeerResponse{400, "text/plain; charset=utf-8",
                                    "POST /_test/clock/advance?seconds=N\n"};
  }
  clock.advance(std::chrono::seconds(seconds));
  return demo_peers::PeerResponse{200, "text/plain; charset=utf-8",
                                  "+" + std::to_string(seconds) + " s\n"};
}

// The store, or an error that names its file: SQLite's own message does not.
std::unique_ptr<demo_peers::LoyaltyStore> open_loyalty_store(const std::string& path) {
  // Only DatabaseError is rewrapped; other exceptions reach main as they are.
  try {
    return std::make_unique<demo_peers::LoyaltyStore>(path);
  } catch (const component_support::DatabaseError& error) {
    throw std::runtime_error(path + ": " + error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    // The data folder is created first so the store can make lealtad.db inside it on the first
    // start.
    std::filesystem::create_directories(options.data);
    std::unique_ptr<demo_peers::LoyaltyStore> store =
        open_loyalty_store((std::filesystem::path(options.data) / "lealtad.db").string());
    // The service holds a reference to the store, and the listeners' lambdas hold references to
    // the services and the clock; the declaration order destroys each one before what it refers
    // to.
    demo_peers::LoyaltyService loyalty(*store, options.service_namespace);
    // The cloud service reads the steady clock; tests that run the program
    // may move it forward (--test-clock).
    component_support::ShiftedClock clock;
    // The shifted clock is handed over only with --test-clock; otherwise the advance route is
    // never reached and the cloud service reads the steady clock.
    demo_peers::CloudService cloud(
        options.erp_root, std::chrono::seconds(options.token_seconds),
        options.test_clock ? clock.reader() : component_support::steady_clock());

    boost::asio::io_context context;
    demo_peers::HttpListener loyalty_listener(
        context, options.loyalty_port, "loyalty",
        [&](const demo_peers::PeerRequest& request) { return loyalty.Handle(request); });
    demo_peers::HttpListener cloud_listener(
        context, options.cloud_port, "cloud", [&](const demo_peers::PeerRequest& request) {
          // With --test-clock, targets under the advance path are answered here and never reach
          // the cloud service.
          if (options.test_clock && request.target.rfind(kClockAdvancePath, 0) == 0) {
            return advance_clock(clock, request);
          }
          return cloud.Handle(request);
        });
    loyalty_listener.start();
    cloud_listener.start();

    boost::asio::signal_set stop(context, SIGINT, SIGTERM);
    // SIGINT or SIGTERM stops the context, so run returns and main exits with 0.
    stop.async_wait([&](const boost::system::error_code&, int) { context.stop(); });

    // The two lines tell scripts and tests where the services listen.
    std::cout << "loyalty 127.0.0.1:" << loyalty_listener.port() << "\n"
              << "cloud 127.0.0.1:" << cloud_listener.port() << std::endl;
    // Blocks here until a signal stops the context.
    context.run();
  } catch (const std::exception& error) {
    std::cerr << "velt-demo-peers: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
