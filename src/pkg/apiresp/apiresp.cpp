#include "pkg/apiresp/apiresp.h"

#include "pkg/json/writer.h"

namespace velt::apiresp {

std::string ok(const Value& result) {
  std::string out = "{\"result\":";
  json::reserve_for(out, result);
  json::write(out, result);
  out += ",\"error\":null}";
  return out;
}

std::string Error(std::string_view message) {
  std::string out = "{\"result\":null,\"error\":";
  json::write_string(out, message);
  out += '}';
  return out;
}

}  // namespace velt::apiresp
