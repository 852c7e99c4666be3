// Points the process-wide log file at a fresh temporary file for one test.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pkg/logger/logger.h"

namespace velt::testing {

class TempLog {
 public:
  TempLog() {
    // The process id and a per-process counter keep names apart across test processes and across
    // TempLogs in one process.
    path_ = std::filesystem::temp_directory_path() /
            ("velt-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log");
    // Removes a leftover file of the same name so that text() holds only this test's lines.
    std::filesystem::remove(path_);
    log::init(path_.string());
  }
  ~TempLog() {
    // The logger moves to /dev/null before the file is removed, so later logging has a target.
    log::init("/dev/null");
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

}  // namespace velt::testing
