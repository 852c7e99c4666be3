// The loyalty service's SOAP answers: the result element found inside the
// envelope's Body, and the result map walked out of it, with leaves kept raw
// and decoded.
//
// Properties checked besides the sanitizers':
// - the result found is a piece of the answer;
// - the map is an object whose keys are in byte order, each once, and the
//   raw and decoded walks give the same keys; a leaf with no markup, no
//   reference and no carriage return is the same text both ways;
// - the map written as JSON reads back and writes the very same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "especiales/cso/result_map.h"
#include "pkg/json/bind.h"
#include "pkg/json/value.h"
#include "pkg/json/writer.h"

namespace {

using velt::Value;
using velt::fuzz::check;

void check_keys(const velt::Object& map) {
  const auto& members = map.members();
  for (size_t i = 1; i < members.size(); ++i) {
    check(members[i - 1].first < members[i].first, "map keys are not in byte order, each once");
  }
}

void check_same_walk(const Value& raw, const Value& decoded) {
  const velt::Object* raw_map = raw.as_object();
  const velt::Object* decoded_map = decoded.as_object();
  check(raw_map != nullptr && decoded_map != nullptr, "a result map is not an object");
  check_keys(*raw_map);
  check(raw_map->size() == decoded_map->size(), "raw and decoded maps differ in size");
  for (size_t i = 0; i < raw_map->size(); ++i) {
    const auto& [key, raw_value] = raw_map->members()[i];
    const auto& [decoded_key, decoded_value] = decoded_map->members()[i];
    check(key == decoded_key, "raw and decoded maps differ in keys");
    const std::string* raw_text = raw_value.as_string();
    const std::string* decoded_text = decoded_value.as_string();
    if (raw_text != nullptr && decoded_text != nullptr &&
        raw_text->find_first_of("<&\r") == std::string::npos) {
      check(*raw_text == *decoded_text, "a plain leaf differs raw and decoded");
    }
    if (raw_value.as_object() != nullptr) check_same_walk(raw_value, decoded_value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const std::string_view result = velt::cso::envelope_result(answer);
  check(answer.find(result) != std::string_view::npos, "the result is not part of the answer");

  const Value raw = velt::cso::XmlToMapRows(answer, velt::cso::Leaves::kRaw);
  const Value decoded = velt::cso::XmlToMapRows(answer, velt::cso::Leaves::kDecoded);
  check_same_walk(raw, decoded);

  for (const Value* map : {&raw, &decoded}) {
    const std::string json = velt::json::write(*map);
    const velt::Result<Value> back = velt::json::parse_first(json);
    check(back.ok(), "a result map written as JSON does not read as JSON");
    check(velt::json::write(back.value()) == json, "a result map's JSON reads back differently");
  }
  return 0;
}
