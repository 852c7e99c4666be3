/*
 * Drives one velt-server child process for end-to-end tests. The constructor runs fixed steps in
 * order: prepare_folder makes the temporary folder, links or copies the executable into it and
 * writes an empty script; write_registry writes the .reg file from defaults and options; spawn
 * forks and execs the server with its paths in the environment and its output redirected into the
 * folder; and, unless turned off, wait_until_listening polls the port file. reap, wait_for_exit,
 * send_signal and stop share pid_ and exit_status_: pid_ becomes -1 once the child is reaped, and
 * exit_status_ then holds its decoded status.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// The POSIX environment block, which spawn copies for the child.
extern char** environ;

namespace velt::testing {

namespace fs = std::filesystem;

namespace {

// The class identifier the component keys point at; ScriptedComponent::registry_text writes the
// same one.
constexpr const char* kClassId = "{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}";
// Polling interval of every wait loop below.
constexpr std::chrono::milliseconds kPoll{20};

// Quotes a text the way regedit writes string data.
std::string reg_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Only backslash and double quote are escaped; e.g. C:\lib becomes "C:\\lib".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string make_temp_folder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Tries up to 100 random names of at most 12 decimal digits; create_directory returns false when
  // the name is taken, so a clash only costs another attempt.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        fs::temp_directory_path() / ("velt-e2e-" + std::to_string(random() % 1000000000000ULL));
    std::error_code ec;
    if (fs::create_directory(path, ec)) return path.string();
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// The port a port file names: decimal digits ended by a line break, as the
// server writes it; nullopt for anything else.
std::optional<unsigned short> reported_port(const std::string& text) {
  unsigned short port = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, port);
  // The digits must be followed by exactly one '\n' that ends the text; "8080\n" gives 8080, while
  // "8080", "8080\n\n", "0\n", an empty text and a value over 65535 give nullopt. The ptr + 1
  // check comes first, so *ptr is never read at the end.
  if (ec != std::errc() || ptr + 1 != end || *ptr != '\n' || port == 0) return std::nullopt;
  return port;
}

// UTF-8 text as UTF-16LE after a byte-order mark (code points below U+10000).
std::string utf16le_with_bom(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    size_t length = 1;
    // The lead byte picks the length: 0xE0 and up three bytes, 0xC0 up two, otherwise one; e.g. C3
    // A9 gives (0x03 << 6) | 0x29 = 0xE9, written as E9 00.
    if (b >= 0xE0) {
      c = b & 0x0F, length = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F, length = 2;
    }
    // A sequence cut short by the end of the text is decoded from the bytes there are, and i then
    // moves past the end, ending the loop.
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    // Low byte first, as little-endian requires.
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>((c >> 8) & 0xFF);
  }
  return out;
}

int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal becomes 128 + its number, as shells report it; SIGTERM gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string read_text_file(const std::string& path) {
  // Binary mode returns the bytes unchanged; a missing file leaves the stream failed and the text
  // empty.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

ServerProcess::ServerProcess(ServerProcessOptions options) : options_(std::move(options)) {
  // The order matters: write_registry and spawn use paths inside the folder that prepare_folder
  // makes.
  prepare_folder();
  write_registry();
  spawn();
  if (options_.wait_until_listening) wait_until_listening();
}

ServerProcess::~ServerProcess() {
  // Stopping first reaps the child before its working folder is removed.
  stop();
  // The unread pipe's read end is closed only here, after the child is gone.
  if (stdout_pipe_ >= 0) close(stdout_pipe_);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void ServerProcess::prepare_folder() {
  folder_ = make_temp_folder();
  root_folder_ = options_.root_folder.empty() ? folder_ + "/root" : options_.root_folder;
  company_folder_ =
      options_.company_folder.empty() ? root_folder_ + "/EMPRESA1" : options_.company_folder;
  std::error_code ec;
  // Also creates the root folder; an error is ignored here and shows up as a server failure
  // instead.
  fs::create_directories(company_folder_, ec);
  executable_ = folder_ + "/velt-server";
  // A hard link keeps the test fast; across file systems a copy does.
  fs::create_hard_link(VELT_SERVER_EXE, executable_, ec);
  if (ec) fs::copy_file(VELT_SERVER_EXE, executable_, fs::copy_options::overwrite_existing);
  // An empty answers list, so the script exists before the server starts.
  write_script({});
}

void ServerProcess::write_registry() const {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  text += "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\r\n";
  Values values = {{"ApiHost", "127.0.0.1"},
                   {"ApiPort", "0"},
                   {"AdminPort", ""},
                   {"RootFolder", root_folder_},
                   {"V1FolderCia", company_folder_}};
  for (const auto& [name, value] : options_.server_values) {
    // A name from server_values replaces a default of the same name in place and is otherwise
    // appended; given twice, the second occurrence finds the first and so the last value wins.
    auto same = std::find_if(values.begin(), values.end(),
                             [&name = name](const auto& v) { return v.first == name; });
    if (same != values.end()) {
      same->second = value;
    } else {
      values.emplace_back(name, value);
    }
  }
  for (const auto& [name, value] : values)
    text += reg_string(name) + "=" + reg_string(value) + "\r\n";
  // The component keys are written only when a library is given.
  if (!options_.component_library.empty()) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]\r\n@=";
    text += reg_string(kClassId) + "\r\n";
    text += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\" + std::string(kClassId) +
            "\\InprocServer32]\r\n@=" + reg_string(options_.component_library) + "\r\n";
  }
  // Appended as given after a blank line, so it may add or repeat any key.
  if (!options_.extra_registry.empty()) text += "\r\n" + options_.extra_registry + "\r\n";
  // Converted last, after the whole text is built, so every section is UTF-16.
  if (options_.registry_utf16) text = utf16le_with_bom(text);
  std::ofstream(registry_path(), std::ios::binary) << text;
}

void ServerProcess::spawn() {
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed.
  // The test's own variables replace the defaults of the same name.
  Values overrides = options_.environment;
  // Each path default is added only when the test's environment does not name the same variable.
  for (const auto& [name, value] : Values{{"VELT_REGISTRY", registry_path()},
                                          {"VELT_COMPONENT_SCRIPT", script_path()},
                                          {"VELT_PORT_FILE", port_file_path()},
                                          {"VELT_ADMIN_PORT_FILE", admin_port_file_path()}}) {
    bool given = false;
    for (const auto& o : options_.environment) given = given || o.first == name;
    if (!given) overrides.emplace_back(name, value);
  }
  std::vector<std::string> environment;
  // Parent entries whose name is overridden are dropped; an entry without '=' is compared whole,
  // since substr(0, npos) takes the whole text.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      replaced = replaced || text.substr(0, text.find('=')) == name;
    }
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // argv and envp point into strings that stay alive across fork, so the child needs no allocation
  // before exec.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {executable_};
  arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string out_path = folder_ + "/stdout.txt";
  const std::string err_path = folder_ + "/stderr.txt";
  int unread_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends from reaching the server; dup2 onto descriptor 1 makes a copy
  // without that flag, so standard output still does.
  if (options_.stdout_unread && pipe2(unread_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = unread_pipe[1] >= 0
                        ? unread_pipe[1]
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit 126 reports a failed setup and 127 a failed execve, as shells use them; chdir makes the
    // folder the server's working directory.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder_.c_str()) != 0) {
      _exit(126);
    }
    // Standard input is /dev/null, so the server never waits on the test's terminal.
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    execve(executable_.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  // The parent closes the write end so that only the child holds it.
  if (unread_pipe[1] >= 0) {
    close(unread_pipe[1]);
    // With a reader still open, the server's writes block once the pipe buffer fills instead of
    // failing for lack of a reader.
    stdout_pipe_ = unread_pipe[0];  // kept open and never read
  }
}

void ServerProcess::wait_until_listening() {
  // The file appears whole (the server renames it into place) once the
  // listener is open: connections made from then on wait in its backlog.
  const auto deadline = std::chrono::steady_clock::now() + options_.start_wait;
  for (;;) {
    if (fs::exists(port_file_path())) {
      const std::string text = read_text_file(port_file_path());
      if (const auto port = reported_port(text)) {
        port_ = *port;
        return;
      }
      // Stops the server before throwing, so a failed start leaves no child running.
      stop();
      throw std::runtime_error("velt-server reported no port but \"" + text + "\"\nlog:\n" +
                               log_text() + "\nstderr:\n" + stderr_text());
    }
    // A non-blocking check; when the child has ended, reap has stored its status for the message.
    if (reap(false)) {
      throw std::runtime_error("velt-server exited with status " + std::to_string(*exit_status_) +
                               " before listening\nlog:\n" + log_text() + "\nstdout:\n" +
                               stdout_text() + "\nstderr:\n" + stderr_text());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("velt-server reported no port within " +
                               std::to_string(options_.start_wait.count()) + " ms\nlog:\n" +
                               log_text() + "\nstdout:\n" + stdout_text() + "\nstderr:\n" +
                               stderr_text());
    }
    std::this_thread::sleep_for(kPoll);
  }
}

unsigned short ServerProcess::admin_port() const {
  const auto deadline = std::chrono::steady_clock::now() + options_.start_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // A missing file reads as empty, which reported_port refuses, so the loop keeps polling until
    // the deadline.
    if (const auto port = reported_port(read_text_file(admin_port_file_path()))) return *port;
    std::this_thread::sleep_for(kPoll);
  }
  throw std::runtime_error("velt-server reported no admin port\nlog:\n" + log_text());
}

bool ServerProcess::reap(bool block) {
  // Already reaped: reports whether a status is known, without calling waitpid on a stale pid.
  if (pid_ < 0) return exit_status_.has_value();
  int status = 0;
  const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG waitpid returns 0 while the child runs, and -1 on error; both leave the state
  // unchanged.
  if (done != pid_) return false;
  exit_status_ = decode_wait_status(status);
  pid_ = -1;
  return true;
}

std::optional<int> ServerProcess::wait_for_exit(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // reap runs before the deadline check, so even a zero wait checks once.
  while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  return exit_status_;
}

void ServerProcess::send_signal(int number) const {
  // pid_ is -1 after reaping, so a signal never goes to a pid the system may have given to another
  // process.
  if (pid_ > 0 && !exit_status_) kill(pid_, number);
}

int ServerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Only when SIGTERM does not end the child within stop_wait does it get SIGKILL and a blocking
    // reap.
    if (!wait_for_exit(options_.stop_wait)) {
      kill(pid_, SIGKILL);
      reap(true);
    }
  }
  // A second call finds pid_ at -1 and returns the stored status; -1 when none is known.
  return exit_status_.value_or(-1);
}

std::string ServerProcess::log_text() const {
  return read_text_file(folder_ + "/RivoDudidaR2.log");
}
std::string ServerProcess::stdout_text() const {
  return read_text_file(folder_ + "/stdout.txt");
}
std::string ServerProcess::stderr_text() const {
  return read_text_file(folder_ + "/stderr.txt");
}

void ServerProcess::write_script(const std::vector<std::string>& answers, bool fail_create) const {
  std::string json = R"({"journal":"journal.jsonl","fail_create":)";
  json += fail_create ? "true" : "false";
  json += R"(,"answers":[)";
  // The answers are joined by commas as given; e.g. {"{}", "{}"} gives "answers":[{},{}].
  for (size_t i = 0; i < answers.size(); ++i) json += (i ? "," : "") + answers[i];
  json += "]}";
  write_script_text(json);
}

void ServerProcess::write_script_text(const std::string& json) const {
  // Written beside and renamed, so that a call never reads half a script.
  const std::string temporary = script_path() + ".tmp";
  std::ofstream(temporary, std::ios::binary) << json;
  fs::rename(temporary, script_path());
}

std::vector<std::string> ServerProcess::journal_lines() const {
  std::vector<std::string> lines;
  std::istringstream text(read_text_file(journal_path()));
  for (std::string line; std::getline(text, line);) {
    // Empty lines, such as the one after a final line break, are skipped.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace velt::testing
