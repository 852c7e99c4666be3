/*
 * Keeps an Object's members in a vector. A member is inserted in byte order by binary search, or
 * appended at the end, and lookups scan the members in turn.
 */
#include "pkg/json/value.h"

#include <algorithm>

#include "platform/ascii.h"

namespace velt {

void Object::set(std::string key, Value value) {
  // lower_bound relies on the members being sorted by key, which holds only while every insertion
  // goes through set; append does not keep that order.
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

void Object::append(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// The case-folded scan runs only after the exact scan fails, so an exact key wins even when a case
// variant comes earlier.
const Value* Object::find_fold(std::string_view key) const {
  if (const Value* v = find(key)) return v;
  for (const auto& m : members_) {
    if (ascii::equal_fold(m.first, key)) return &m.second;
  }
  return nullptr;
}

}  // namespace velt
