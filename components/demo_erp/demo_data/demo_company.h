// The demo companies: a hardware store and a pharmacy with the loyalty
// module, generated reproducibly from fixed seeds.
#pragma once

#include <string>
#include <vector>

namespace demo_erp {

// Base address of the demo's cloud query service, on the port where
// scripts/run-demo.sh starts it. A company's "veltnubeurl" is the base
// followed by "/" and the company folder's name, which is how that service
// tells the companies apart.
inline constexpr const char* kDefaultCloudUrl = "http://127.0.0.1:8082";

struct DemoOptions {
  int hardware_articles = 400;
  int pharmacy_articles = 150;
  std::string cloud_url = kDefaultCloudUrl;  // empty: companies without a cloud address
  // Also writes the cloud address into companies that already exist.
  bool update_cloud_url = false;
};

struct DemoOutcome {
  std::string folder;
  bool created;  // false: the company already existed and was left alone
  bool cloud_url_updated = false;
};

// The "veltnubeurl" of a company folder for a base address.
std::string company_cloud_url(const std::string& base, const std::string& folder_name);

// Creates the demo companies under `root` (made if missing). A company folder
// that already holds a database is left as it is, but for its cloud address
// when `update_cloud_url` is set.
std::vector<DemoOutcome> create_demo_companies(const std::string& root, const DemoOptions& options);

}  // namespace demo_erp
