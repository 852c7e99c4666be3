// Read-only access to the demo ERP's companies for the cloud service: the
// check of a user's password and the stored queries.
#pragma once

#include <boost/json/array.hpp>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "component_support/sqlite.h"

namespace demo_peers {

// A query parameter the query cannot use; its text is the client's message.
class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using QueryParams = std::map<std::string, std::string>;

struct StoredQuery {
  const char* uid;
  const char* descripcion;
  const char* parametros;  // the query-string keys it reads, with their defaults
  boost::json::array (*run)(component_support::Connection& db, const QueryParams& params);
};

const std::vector<StoredQuery>& stored_queries();
// Null when no stored query has that identifier.
const StoredQuery* find_stored_query(const std::string& uid);

// A company of the ERP root, opened read-only.
class ErpCompany {
 public:
  // Null when `name` is not a company folder of the root.
  static std::unique_ptr<ErpCompany> Open(const std::string& root, const std::string& name);

  // True when the user exists and the password is the user's.
  bool check_user(const std::string& numuser, const std::string& password);
  // The rows of a stored query; throws QueryError for a bad parameter.
  boost::json::array run(const StoredQuery& query, const QueryParams& params);

 private:
  explicit ErpCompany(const std::string& path);

  component_support::Connection db_;
};

}  // namespace demo_peers
