/*
 * Child processes are started with posix_spawn and watched by polling waitpid every 10 ms against
 * steady-clock deadlines, with SIGKILL once a deadline passes. PeersProcess sends the child's
 * stdout and stderr to a file in its own TempFolder and rereads that file until both listening
 * ports are printed, so the ports are known before the constructor returns. http_call uses a fresh
 * io_context and connection per request, and sql opens the database anew on each call, so neither
 * keeps state between calls. copy_of_demo_erp either copies a prepared tree or runs the demo data
 * generator through run_command.
 */
#include "peers_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace demo_peers_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Deadlines for peers start-up, their stop after SIGTERM, one HTTP exchange and run_command; kPoll
// is the sleep between checks.
constexpr std::chrono::seconds kStartWait{20};
constexpr std::chrono::seconds kStopWait{10};
constexpr std::chrono::seconds kAnswerWait{20};
constexpr std::chrono::seconds kCommandWait{60};
constexpr std::chrono::milliseconds kPoll{10};

// A missing or unreadable file gives an empty string, which the start-up loop treats as no ports
// printed yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// posix_spawn takes args[0] as a path and does no PATH search. With output, fd 1 is opened on that
// file and truncated, and fd 2 is made a copy of it, so both streams land in one file in write
// order. Without output the child shares the test's streams. The char pointers alias argv's
// strings, which outlive the call.
pid_t spawn(const std::vector<std::string>& argv, const std::string* output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports failure through its return value; no child exists then, so nothing needs
  // reaping.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Shell-style code: a normal exit gives its status, and death by a signal gives 128 plus the
// signal number, so SIGKILL (9) gives 137.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// mkdtemp rewrites the XXXXXX in the string's own buffer, so afterwards pattern names the created
// folder.
TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "velt-demo-peers-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Unlike exit_code, a child killed by a signal gives -1 here, the same result as a timeout or a
// waitpid error.
int run_command(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kCommandWait;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The blocking waitpid after SIGKILL reaps the child, so no zombie is left.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string copy_of_demo_erp(const std::string& folder) {
  fs::path root = fs::path(folder) / "erp";
  // The prepared tree is used only when it already holds a FARMACIA folder; otherwise the
  // generator writes a new tree into root.
  const char* prepared = std::getenv("VELT_DEMO_PEERS_ERP_TEMPLATE");
  if (prepared != nullptr && fs::is_directory(fs::path(prepared) / "FARMACIA")) {
    fs::copy(prepared, root, fs::copy_options::recursive);
  } else if (run_command({VELT_DEMO_DATA_COMMAND, root.string()}) != 0) {
    throw std::runtime_error("velt-demo-data failed");
  }
  return root.string();
}

// Port 0 for both services lets the system pick free ports, which are then read back from the
// program's output.
PeersProcess::PeersProcess(const PeersOptions& options) {
  std::string output = output_.path() + "/output.txt";
  std::vector<std::string> argv = {VELT_DEMO_PEERS_COMMAND,
                                   "--loyalty-port",
                                   "0",
                                   "--cloud-port",
                                   "0",
                                   "--data",
                                   options.data,
                                   "--erp-root",
                                   options.erp_root};
  argv.insert(argv.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  pid_ = spawn(argv, &output);
  // The program names its ports once both listen.
  const std::regex ports(R"(loyalty 127\.0\.0\.1:(\d+)\ncloud 127\.0\.0\.1:(\d+)\n)");
  auto deadline = std::chrono::steady_clock::now() + kStartWait;
  // Each pass rereads the whole file; the regex needs both lines complete with their newlines, so
  // a half-written line never matches.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(output);
    std::smatch found;
    if (std::regex_search(text, found, ports)) {
      loyalty_port_ = static_cast<unsigned short>(std::stoi(found[1]));
      cloud_port_ = static_cast<unsigned short>(std::stoi(found[2]));
      return;
    }
    int status = 0;
    // The child has ended and been reaped, so pid_ is cleared and its output goes into the
    // exception message.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("velt-demo-peers ended: " + text);
    }
    std::this_thread::sleep_for(kPoll);
  }
  // A throwing constructor never runs the destructor, so the child must be stopped here, and its
  // output is read before unwinding removes output_'s folder.
  stop();
  throw std::runtime_error("velt-demo-peers did not start: " + read_file(output));
}

PeersProcess::~PeersProcess() {
  stop();
}

// A second call finds pid_ cleared and returns the stored code. A child still running 10 seconds
// after SIGTERM is killed, and its code is then 137.
int PeersProcess::stop() {
  if (pid_ < 0) return exit_code_;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopWait;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  pid_ = -1;
  exit_code_ = exit_code(status);
  return exit_code_;
}

HttpReply http_call(unsigned short port, const std::string& method, const std::string& target,
                    const Headers& headers, const std::string& body) {
  // Everything runs on this io_context in the calling thread, so the handlers' by-reference
  // captures stay valid until run_for returns.
  asio::io_context context;
  beast::tcp_stream stream(context);
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Connection: close makes the server end the exchange after one answer.
  request.keep_alive(false);
  // prepare_payload sets Content-Length, so a POST with an empty body still sends Content-Length:
  // 0, while a bodiless GET sends no length header.
  if (!body.empty() || method == "POST") request.prepare_payload();

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code failure;
  // Set by whichever step ends the chain: a connect, write or read error, or the finished read.
  bool done = false;
  stream.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code error) {
        if (error) {
          failure = error;
          done = true;
          return;
        }
        http::async_write(stream, request, [&](beast::error_code error, size_t) {
          if (error) {
            failure = error;
            done = true;
            return;
          }
          http::async_read(stream, buffer, response, [&](beast::error_code error, size_t) {
            failure = error;
            done = true;
          });
        });
      });
  // A chain still pending when run_for returns means no complete answer arrived within 20 seconds.
  context.run_for(kAnswerWait);
  if (!done) throw std::runtime_error("no answer from 127.0.0.1:" + std::to_string(port));
  if (failure) throw std::runtime_error("HTTP exchange failed: " + failure.message());
  // A reply without a Content-Type header yields an empty content_type.
  return HttpReply{static_cast<int>(response.result_int()),
                   std::string(response[http::field::content_type]), response.body()};
}

std::vector<SqlRow> sql(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database;
  // sqlite3_open_v2 may return a handle even on failure, hence the close.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + database);
  }
  // Waits up to 5 seconds for a lock held by another connection, such as the running peers
  // process, before giving SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  std::vector<SqlRow> rows;
  char* error = nullptr;
  // sqlite3_exec runs each statement in sql in turn, and the rows of all of them go into the one
  // vector.
  int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char** names) {
        SqlRow row;
        // NULL values become empty strings; if two columns share a name, the later one's value is
        // kept.
        for (int i = 0; i < columns; ++i) row[names[i]] = values[i] != nullptr ? values[i] : "";
        static_cast<std::vector<SqlRow>*>(out)->push_back(std::move(row));
        return 0;
      },
      &rows, &error);
  // The message is copied before sqlite3_free releases it.
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + message);
  return rows;
}

}  // namespace demo_peers_test
