// What a route says about itself, kept with the route so that the API's
// description is generated from the route table and cannot drift from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/json/value.h"

namespace velt::http {

// How a route answers a success.
enum class Answer {
  kEnvelope,  // {"result": ..., "error": null}
  kBareJson,  // the object itself, for devices that read no envelope
  kFile,      // the bytes of a file
};

// Middleware that may refuse a request before its route runs. A group's
// middleware carries its guard, so the table knows which routes it covers.
enum Guard : unsigned {
  kGuardNone = 0,
  kGuardToken = 1u << 0,    // a valid, unexpired session token
  kGuardLoyalty = 1u << 1,  // the company has the loyalty module
};

struct QueryDoc {
  std::string key;
  std::optional<std::string> fallback;  // used when the key is absent
};

struct RouteDoc {
  std::string summary;
  std::vector<QueryDoc> query;
  // JSON Schema of the body, or null for none; it may refer to the named
  // schemas in `schemas` as "#/components/schemas/<name>".
  Value body;
  std::vector<std::pair<std::string, Value>> schemas;
  // The status of a success; 0 is the method's usual one (201 for POST).
  int success = 0;
  // Statuses of refusals besides those of the route's guards.
  std::vector<int> failures;
  Answer answer = Answer::kEnvelope;
};

}  // namespace velt::http
