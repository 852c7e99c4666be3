// The demo companies: a hardware store and a pharmacy with the loyalty
// module, generated reproducibly from fixed seeds.
#pragma once

#include <string>
#include <vector>

namespace demo_erp {

struct DemoOptions {
  int hardware_articles = 400;
  int pharmacy_articles = 150;
};

struct DemoOutcome {
  std::string folder;
  bool created;  // false: the company already existed and was left alone
};

// Creates the demo companies under `root` (made if missing). A company folder
// that already holds a database is left as it is.
std::vector<DemoOutcome> CreateDemoCompanies(const std::string& root, const DemoOptions& options);

}  // namespace demo_erp
