// Runs the real velt-server executable as a child process for end-to-end
// tests, in a fresh temporary folder of its own: a private copy (hard link)
// of the executable so that its log file beside it is the test's own, a .reg
// file with the given settings, the scripted component's script, and files
// capturing standard output and error. The server binds a port of the
// system's choice ("ApiPort"="0") and names it in the file VELT_PORT_FILE
// points at, so no other process can take the port between its choice and
// the server's start.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velt::testing {

using Values = std::vector<std::pair<std::string, std::string>>;

struct ServerProcessOptions {
  // Registered as "zazude2.backend"; empty: no component is registered.
#ifdef VELT_SCRIPTED_COMPONENT
  std::string component_library = VELT_SCRIPTED_COMPONENT;
#else
  std::string component_library;
#endif
  std::string root_folder;     // "RootFolder"; empty: <folder>/root (created)
  std::string company_folder;  // "V1FolderCia"; empty: <root>/EMPRESA1 (created)
  // More values under HKLM\Software\VELT\Server; one named as a default
  // below replaces it. The defaults keep the admin listener off
  // ("AdminPort"=""): give "0" for one on a port of the system's choice.
  Values server_values;
  std::string extra_registry;  // more keys, in .reg syntax, appended as given
  Values environment;          // more environment variables
  std::vector<std::string> arguments = {"run"};
  // Waits until the server reports the port it listens on; off for
  // commands that end.
  bool wait_until_listening = true;
  std::chrono::milliseconds start_wait{30000};
  std::chrono::milliseconds stop_wait{10000};  // SIGTERM, then SIGKILL
  // The .reg file as regedit's "Unicode" export writes it (UTF-16LE with a
  // byte-order mark) instead of UTF-8.
  bool registry_utf16 = false;
  // Standard output is a pipe that the test never reads, as when the
  // console or log collector in front of the service stops reading.
  bool stdout_unread = false;
};

class ServerProcess {
 public:
  // Starts the process; throws std::runtime_error (with its output) when it
  // exits or does not report its port in time.
  explicit ServerProcess(ServerProcessOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port the server reported; 0 without wait_until_listening.
  unsigned short port() const { return port_; }
  const std::string& folder() const { return folder_; }
  const std::string& root_folder() const { return root_folder_; }
  const std::string& company_folder() const { return company_folder_; }
  std::string registry_path() const { return folder_ + "/registry.reg"; }
  std::string script_path() const { return folder_ + "/script.json"; }
  std::string journal_path() const { return folder_ + "/journal.jsonl"; }
  std::string port_file_path() const { return folder_ + "/port.txt"; }
  std::string admin_port_file_path() const { return folder_ + "/admin-port.txt"; }
  // The admin listener's port, which the server reports just after the
  // API's when the settings give "AdminPort"; waits for it within the start
  // wait, and throws when none comes.
  unsigned short admin_port() const;

  std::string log_text() const;  // RivoDudidaR2.log beside the executable
  std::string stdout_text() const;
  std::string stderr_text() const;

  // The scripted component reads its script at every call, so tests may
  // change it while the server runs. `answers` are the JSON objects of the
  // "answers" array; the journal is journal_path().
  void write_script(const std::vector<std::string>& answers, bool fail_create = false) const;
  void write_script_text(const std::string& json) const;
  std::vector<std::string> journal_lines() const;

  // SIGTERM, then SIGKILL after the stop wait; reaps the child. Returns the
  // exit status as exit_status() reports it. Does nothing the second time.
  int stop();
  // Sends a signal (SIGTERM, SIGINT...) without waiting.
  void send_signal(int number) const;
  // Waits for the process to end by itself; nullopt when it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds wait);
  // The exit code, or 128 + signal number; nullopt while it runs.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  void prepare_folder();
  void write_registry() const;
  void spawn();
  void wait_until_listening();
  bool reap(bool block);

  ServerProcessOptions options_;
  std::string folder_;
  std::string root_folder_;
  std::string company_folder_;
  std::string executable_;
  unsigned short port_ = 0;
  int pid_ = -1;
  std::optional<int> exit_status_;
  int stdout_pipe_ = -1;  // the unread end, with stdout_unread
};

// Reads a whole file; empty when it does not exist.
std::string read_text_file(const std::string& path);

}  // namespace velt::testing
