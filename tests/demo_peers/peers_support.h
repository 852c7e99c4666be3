// What the demo peers' tests share: temporary folders, a copy of the demo
// ERP's companies, the velt-demo-peers process, an HTTP client for
// 127.0.0.1 and direct reads and writes of SQLite files.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace demo_peers_test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a command to its end; its exit code, or -1 when it did not end normally
// or did not end within a minute (it is then killed).
int run_command(const std::vector<std::string>& argv);

// A fresh copy of the demo companies (FERRETERIA, FARMACIA) under `folder`.
std::string copy_of_demo_erp(const std::string& folder);

struct PeersOptions {
  std::string data;      // the loyalty data folder
  std::string erp_root;  // the ERP companies
  std::vector<std::string> extra_arguments;
};

// velt-demo-peers on ports of the system's choice; stopped with SIGTERM by
// the destructor.
class PeersProcess {
 public:
  explicit PeersProcess(const PeersOptions& options);
  ~PeersProcess();
  PeersProcess(const PeersProcess&) = delete;
  PeersProcess& operator=(const PeersProcess&) = delete;

  unsigned short loyalty_port() const { return loyalty_port_; }
  unsigned short cloud_port() const { return cloud_port_; }
  // SIGTERM and the exit code (0 for a clean stop); only the first call stops.
  int stop();

 private:
  TempFolder output_;
  int pid_ = -1;
  int exit_code_ = -1;
  unsigned short loyalty_port_ = 0, cloud_port_ = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One request on its own connection; throws when no answer comes in time.
HttpReply http_call(unsigned short port, const std::string& method, const std::string& target,
                    const Headers& headers = {}, const std::string& body = {});

using SqlRow = std::map<std::string, std::string>;
// Runs SQL on a database file; the rows it yields, values as text.
std::vector<SqlRow> sql(const std::string& database, const std::string& sql);

}  // namespace demo_peers_test
