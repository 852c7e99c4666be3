#include "calls.h"

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "os.h"

namespace velt::scripted {
namespace {

constexpr int32_t kExec3 = 1;
constexpr Method kMethods[] = {
    {"exec3", kExec3, 3},
    {"setActivexParams", 2, 2},
    {"getCurDir", 3, 0},
    {"fallar", 4, 0},
};

std::atomic<uint64_t> instances_created{0};

void journal(const std::string& path, uint64_t instance, std::string_view event,
             const Method* method = nullptr, std::span<const std::string_view> args = {}) {
  if (path.empty()) return;
  boost::json::object line;
  line["instance"] = instance;
  line["event"] = event;
  if (method) {
    line["name"] = method->name;
    boost::json::array& list = line["args"].emplace_array();
    for (std::string_view arg : args) list.emplace_back(arg);
  }
  append_line(path, boost::json::serialize(line));
}

}  // namespace

const Method* method_by_name(std::string_view name) {
  for (const Method& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

const Method* method_by_dispid(int32_t dispid) {
  for (const Method& m : kMethods) {
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

std::optional<uint64_t> create_instance() {
  const Script script = load_script();
  if (script.fail_create) return std::nullopt;
  const uint64_t instance = ++instances_created;
  journal(script.journal_path, instance, "create");
  return instance;
}

void release_instance(uint64_t instance) {
  journal(load_script().journal_path, instance, "release");
}

Answer call(uint64_t instance, const Method& method, std::span<const std::string_view> args) {
  const Script script = load_script();
  journal(script.journal_path, instance, "call", &method, args);
  const Entry* entry = method.dispid == kExec3 ? match_exec3(script, args[0], args[1], args[2])
                                               : match_name(script, method.name);
  if (!entry) return EmptyAnswer{};
  if (entry->delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(entry->delay_ms));
  }
  return entry->answer;
}

}  // namespace velt::scripted
