#include "app/middleware/recovery.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "app/middleware/wall_clock_text.h"

namespace velt::middleware {
namespace {

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Only the method and path are reported: headers may carry the session
// token, which must not reach a log in clear.
void report(const net::Context& ctx, const std::string& what) {
  std::string text = "[Recovery] ";
  text += local_time_text();
  text += " panic recovered:\n";
  text += ctx.method();
  text += ' ';
  text += ctx.path();
  text += '\n';
  text += what;
  text += "\n\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

net::Handler recovery() {
  return [](net::Context& ctx) {
    try {
      ctx.next();
      return;
    } catch (const std::exception& e) {
      report(ctx, readable_type_name(typeid(e)) + ": " + e.what());
    } catch (...) {
      report(ctx, "unknown exception (not derived from std::exception)");
    }
    ctx.abort();
    if (!ctx.responded()) ctx.respond(500, std::string());
  };
}

}  // namespace velt::middleware
