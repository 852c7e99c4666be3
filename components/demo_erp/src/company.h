// A company is a folder holding the ERP database and a FOTOS folder. Each
// open company keeps a small pool of connections so that concurrent calls
// each work on a connection of their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component_support/sqlite.h"

namespace demo_erp {

inline constexpr const char* kDatabaseFileName = "velt.db";
inline constexpr const char* kPicturesFolderName = "FOTOS";

class Company {
 public:
  Company(std::string folder, bool article_search_index);

  const std::string& folder() const { return folder_; }
  // True when the database has the article search index (see schema.h).
  bool article_search_index() const { return article_search_index_; }
  std::string database_path() const;

  // A connection lent for the duration of one call.
  class Lease {
   public:
    Lease(Company& company, std::unique_ptr<component_support::Connection> connection)
        : company_(&company), connection_(std::move(connection)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (connection_) company_->return_connection(std::move(connection_));
    }
    component_support::Connection& operator*() const { return *connection_; }
    component_support::Connection* operator->() const { return connection_.get(); }

   private:
    Company* company_;
    std::unique_ptr<component_support::Connection> connection_;
  };

  Lease borrow();

 private:
  void return_connection(std::unique_ptr<component_support::Connection> connection);

  std::string folder_;
  bool article_search_index_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<component_support::Connection>> idle_;
};

// True when the folder holds an ERP database of this component.
bool is_company_folder(const std::string& folder);

// The open company for a folder, shared by every instance bound to it.
// Refuses a folder that is not a company: nothing is created here.
std::shared_ptr<Company> open_company(const std::string& folder);

// Companies this process has opened, for work that is not tied to one
// instance's company.
std::vector<std::shared_ptr<Company>> opened_companies();

}  // namespace demo_erp
