#include "company.h"

#include <filesystem>
#include <map>
#include <set>

#include "refusal.h"
#include "schema.h"

namespace demo_erp {

namespace fs = std::filesystem;

namespace {

// Enough for the threads of a busy server; extra connections are closed.
constexpr size_t kMaxIdleConnections = 16;
// Spellings of company folders remembered; callers choose them, so their
// number is bounded.
constexpr size_t kMaxSpellings = 1024;

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<Company>>& Registry() {
  static auto* registry = new std::map<std::string, std::shared_ptr<Company>>();
  return *registry;
}

std::string canonical_folder(const std::string& folder) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::path(folder), error);
  if (error) return folder;
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Company::Company(std::string folder, bool article_search_index)
    : folder_(std::move(folder)), article_search_index_(article_search_index) {}

std::string Company::database_path() const {
  return (fs::path(folder_) / kDatabaseFileName).string();
}

Company::Lease Company::borrow() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  return Lease(*this, std::make_unique<component_support::Connection>(
                          database_path(), component_support::Connection::Mode::kReadWrite));
}

void Company::return_connection(std::unique_ptr<component_support::Connection> connection) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

bool is_company_folder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  fs::path database = fs::path(folder) / kDatabaseFileName;
  if (!fs::is_regular_file(database, error)) return false;
  // Opening a database and reading its schema costs far more than the call
  // that asks; a folder whose database had the schema keeps it while the
  // file is there, so it is read once per folder.
  static std::mutex checked_mutex;
  static auto* checked = new std::set<std::string>();
  {
    std::lock_guard lock(checked_mutex);
    if (checked->count(folder) != 0) return true;
  }
  bool company = false;
  try {
    component_support::Connection connection(database.string(),
                                             component_support::Connection::Mode::kReadWrite);
    company = has_company_schema(connection);
  } catch (const component_support::DatabaseError&) {
    return false;
  }
  if (company) {
    std::lock_guard lock(checked_mutex);
    checked->insert(folder);
  }
  return company;
}

// The folder as callers spell it, for companies already open: resolving a
// path to its canonical form costs a system call per component of the path
// on every call.
static std::map<std::string, std::shared_ptr<Company>>& spellings() {
  static auto* spellings = new std::map<std::string, std::shared_ptr<Company>>();
  return *spellings;
}

std::shared_ptr<Company> open_company(const std::string& folder) {
  {
    std::lock_guard lock(registry_mutex);
    auto found = spellings().find(folder);
    if (found != spellings().end()) return found->second;
  }
  std::string key = canonical_folder(folder);
  {
    std::lock_guard lock(registry_mutex);
    auto found = Registry().find(key);
    if (found != Registry().end()) {
      if (spellings().size() < kMaxSpellings) spellings()[folder] = found->second;
      return found->second;
    }
  }
  if (!is_company_folder(key))
    throw Refusal("Directorio de empresa no valido", "folder: " + folder);
  // Once per company and process, outside the registry lock: on a company
  // made before the search index existed this builds it, which takes a while.
  bool article_search_index = false;
  {
    component_support::Connection connection((fs::path(key) / kDatabaseFileName).string(),
                                             component_support::Connection::Mode::kReadWrite);
    article_search_index = ensure_article_search_index(connection);
  }
  std::lock_guard lock(registry_mutex);
  auto& slot = Registry()[key];
  if (!slot) slot = std::make_shared<Company>(key, article_search_index);
  if (spellings().size() < kMaxSpellings) spellings()[folder] = slot;
  return slot;
}

std::vector<std::shared_ptr<Company>> opened_companies() {
  std::lock_guard lock(registry_mutex);
  std::vector<std::shared_ptr<Company>> companies;
  for (const auto& [folder, company] : Registry()) companies.push_back(company);
  return companies;
}

}  // namespace demo_erp
