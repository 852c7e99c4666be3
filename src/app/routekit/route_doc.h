// What a route says about itself, kept with the route so that the API's
// description is generated from the route table and cannot drift from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/router.h"
#include "pkg/json/value.h"
#include "platform/velt_operations.h"

namespace velt::http {

// How a route answers a success.
enum class Answer {
  kEnvelope,  // {"result": ..., "error": null}
  kBareJson,  // the object itself, for devices that read no envelope
  kFile,      // the bytes of a file
};

struct QueryDoc {
  std::string key;
  std::optional<std::string> fallback;  // used when the key is absent
};

struct RouteDoc : net::RouteNote {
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
  // The component operation a route declared through the route kit calls,
  // whose failure the kit answers and logs alike for every route. Unset for
  // routes whose own code calls the component. Not part of the API's
  // description.
  std::optional<ops::Operation> operation;
};

}  // namespace velt::http
