// A fresh root folder with the demo companies, made by the demo data command
// (or copied from the copy the test run's setup made with it).
#pragma once

#include <string>

namespace demo_erp_test {

class DemoRoot {
 public:
  DemoRoot();
  DemoRoot(const DemoRoot&) = delete;
  DemoRoot& operator=(const DemoRoot&) = delete;
  ~DemoRoot();

  const std::string& path() const { return path_; }
  std::string Company(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the demo data command on a root folder; true on success.
bool run_demo_data_command(const std::string& root);

}  // namespace demo_erp_test
