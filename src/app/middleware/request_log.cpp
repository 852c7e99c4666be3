#include "app/middleware/request_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/apireq/log_target.h"
#include "app/middleware/wall_clock_text.h"
#include "pkg/logger/logger.h"

namespace velt::middleware {
namespace {

// Quotes the path so that a line can never be split or forged by what a
// client sends: quotes, backslashes and bytes outside printable ASCII are
// escaped.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Whole lines go to the stream in one call and are flushed at once, so
// lines of concurrent requests never interleave. Only the drain thread of
// the buffer gets here: it is the one that waits when nobody reads.
void write_lines(std::string_view lines) {
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

std::string dropped_line(std::uint64_t dropped) {
  std::string line = "[VELT] ";
  line += local_time_text();
  line += " | ";
  line += std::to_string(dropped);
  line += dropped == 1 ? " linea de acceso descartada" : " lineas de acceso descartadas";
  line += ": la salida estandar no se leia";
  return line;
}

}  // namespace

std::string access_line(std::string_view time_text, int status, double milliseconds,
                        std::string_view client, std::string_view method, std::string_view target) {
  char numbers[64];
  const int written =
      std::snprintf(numbers, sizeof numbers, " | %3d | %8.3fms | ", status, milliseconds);
  std::string line;
  line.reserve(64 + client.size() + method.size() + target.size());
  line += "[VELT] ";
  line += time_text;
  line.append(numbers, written > 0 ? static_cast<size_t>(written) : 0);
  line += client;
  line += " | ";
  line += method;
  line += ' ';
  append_quoted(line, target);
  return line;
}

namespace {
std::atomic<log::BufferedLines*> access_log{nullptr};
}

log::BufferedLines& access_log_buffer() {
  // Made at the first line, so that its thread starts after the service
  // host has set up its signal handling; never destroyed, because request
  // threads may log until the process ends.
  static log::BufferedLines* buffer = [] {
    auto* made = new log::BufferedLines(write_lines, dropped_line);
    access_log.store(made);
    return made;
  }();
  return *buffer;
}

bool flush_access_log(std::chrono::milliseconds wait) {
  log::BufferedLines* buffer = access_log.load();
  return buffer == nullptr || buffer->flush(wait);
}

void give_up_access_log() {
  log::BufferedLines* buffer = access_log.load();
  if (buffer == nullptr) return;
  const std::uint64_t lines = buffer->give_up();
  if (lines == 0) return;
  log::line(std::to_string(lines) +
            (lines == 1 ? " linea de acceso no escrita al detener"
                        : " lineas de acceso no escritas al detener") +
            ": la salida estandar no se leia");
}

std::uint64_t access_lines_dropped() {
  log::BufferedLines* buffer = access_log.load();
  return buffer == nullptr ? 0 : buffer->dropped();
}

net::Handler request_log() {
  return [](net::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    ctx.next();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    // A chain that answered nothing is sent as 200 by the server.
    const int status = ctx.responded() ? ctx.response().status : 200;
    access_log_buffer().push(access_line(local_time_text(), status, elapsed.count(),
                                         ctx.client_ip(), ctx.method(),
                                         http::target_for_log(ctx.target())));
  };
}

}  // namespace velt::middleware
