#include "especiales/cso/result_map.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pkg/logger/logger.h"
#include "pkg/xml/strict_parser.h"

namespace velt::cso {

namespace {

// Reads the envelope of an answer in one pass, without a tree: the inner XML
// of the last response element (the child of Envelope/Body) that ended, and
// what the first Body says: whether it holds an element, whether its last
// one is a Fault, and the own text of that Fault's first faultstring.
class EnvelopeReader : public xml::ElementEvents {
 public:
  explicit EnvelopeReader(std::string_view answer) : answer_(answer) {}

  void on_start(const char* name, const char**, size_t inner_begin) override {
    const std::string_view local = xml::local_part(name);
    switch (++depth_) {
      case 1:
        in_envelope_ = local == "Envelope";
        break;
      case 2:
        in_body_ = in_envelope_ && local == "Body";
        in_first_body_ = in_body_ && !body_seen_;
        body_seen_ = body_seen_ || in_body_;
        break;
      case 3:
        // "xmlns" is a declared member of Body of its own, not a response.
        in_response_ = in_body_ && local != "xmlns";
        response_begin_ = inner_begin;
        if (in_first_body_) {
          parts_.has_response = true;
          parts_.fault = local == "Fault";
          parts_.fault_reason.clear();
          reason_seen_ = false;
        }
        break;
      case 4:
        in_reason_ = in_first_body_ && parts_.fault && !reason_seen_ && local == "faultstring";
        reason_seen_ = reason_seen_ || in_reason_;
        break;
      default:
        break;
    }
  }

  void on_end(size_t inner_end) override {
    // Only a response element that ends is kept: one that the answer broke
    // off inside has no inner XML.
    if (depth_ == 3 && in_response_) {
      parts_.result = inner_end > response_begin_
                          ? answer_.substr(response_begin_, inner_end - response_begin_)
                          : std::string_view();
    }
    if (depth_ == 4) in_reason_ = false;
    if (depth_ == 2) in_first_body_ = false;
    --depth_;
  }

  void on_text(std::string_view text) override {
    // Only the faultstring's own text, not that of elements inside it.
    if (in_reason_ && depth_ == 4) parts_.fault_reason += text;
  }

  EnvelopeParts& parts() { return parts_; }

 private:
  std::string_view answer_;
  int depth_ = 0;
  bool in_envelope_ = false;
  bool in_body_ = false;
  bool in_first_body_ = false;
  bool body_seen_ = false;
  bool in_response_ = false;
  bool reason_seen_ = false;
  bool in_reason_ = false;
  size_t response_begin_ = 0;
  EnvelopeParts parts_;
};

constexpr char kMapRowsError[] = "Error al convertir estructura map rows: ";
constexpr size_t kNone = static_cast<size_t>(-1);

// What the walk counts for memory it takes, as the allocator hands it out: a
// block of the heap costs its bytes and the allocator's own bookkeeping; a
// text short enough to live inside its string costs nothing beyond the
// string; an entry of a hash table is a node of its own and a bucket.
constexpr size_t kBlockOverhead = 16;
size_t block_bytes(size_t bytes) {
  return bytes == 0 ? 0 : bytes + kBlockOverhead;
}
size_t text_bytes(size_t length) {
  return length < sizeof(std::string) / 2 ? 0 : block_bytes(length + 1);
}
template <class T>
size_t vector_bytes(const std::vector<T>& v) {
  return block_bytes(v.capacity() * sizeof(T));
}
// A node holds the entry, the link to the next one and the entry's hash.
template <class Entry>
constexpr size_t kNodeBytes = sizeof(Entry) + 2 * sizeof(void*) + kBlockOverhead;
template <class Table>
size_t table_bytes(const Table& t) {
  return t.size() * kNodeBytes<typename Table::value_type> +
         block_bytes(t.bucket_count() * sizeof(void*));
}

// A map the walk built, with the number of values it holds (itself, its
// members, and theirs) for counting copies, and the memory it takes beyond
// its own place.
struct Built {
  Value value;
  size_t count = 0;
  size_t bytes = 0;
};

// The last child of one name under an element: its leaf value, or where its
// map sits among the element's record-like children.
struct Member {
  std::string_view name;  // kept by the walk
  Value leaf;
  size_t shared_at = kNone;
  size_t bytes = 0;  // what the leaf takes
};

// An element being read: what the map of its children needs.
struct Open {
  std::string_view name;
  size_t inner_begin = 0;
  size_t elements = 0;  // child elements so far
  // Its decoded text while it has no child element (decoded leaves only).
  std::string text;
  // The last child of each name, in the order names first came.
  std::vector<Member> last;
  // Where each name sits in `last`, once there are many names.
  std::unordered_map<std::string_view, size_t> place;
  // The maps of its record-like children, in order.
  std::vector<Built> shared;
  size_t held = 0;  // the memory `last`, `place` and `shared` take, and what they hold

  void start(std::string_view local, size_t begin) {
    name = local;
    inner_begin = begin;
    elements = 0;
    held = 0;
  }

  // Lets go of what the element held once its map or text is taken. The
  // place stays for the next element at this depth, keeping only short
  // lists.
  void release() {
    text = std::string();
    last.clear();
    shared.clear();
    place.clear();
    if (last.capacity() > kKeptEntries) std::vector<Member>().swap(last);
    if (shared.capacity() > kKeptEntries) std::vector<Built>().swap(shared);
    if (place.bucket_count() > kKeptEntries) decltype(place)().swap(place);
  }

  static constexpr size_t kKeptEntries = 64;
};

// Past this many names, an element finds a name's place through a map
// instead of looking along its list.
constexpr size_t kLinearNames = 8;

// Why an element's map was not built.
enum class Failure { kNone, kCopies, kMemory };

// The map of an element whose children are all read. Each member is what
// the element's last child of that name gives; a record-like last child
// gives its own map when it is the first record-like child, otherwise the
// list of the maps of the record-like children up to it. Each map is moved
// into its last place and copied into the others. Nothing is built when the
// copies would take `copies` past `max_copies` (kCopies), or the new map
// would take more than `bytes_left` (kMemory): both are known before any of
// it is made.
Failure build_map(Open& element, size_t max_copies, size_t& copies, size_t bytes_left, Built& map) {
  std::vector<Member>& last = element.last;
  std::vector<Built>& shared = element.shared;
  std::sort(last.begin(), last.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });

  // How many members take each map: a list up to position p takes every map
  // from 0 to p.
  std::vector<size_t> uses(shared.size() + 1, 0);
  for (const Member& m : last) {
    if (m.shared_at != kNone) ++uses[m.shared_at];
  }
  for (size_t p = shared.size(); p-- > 1;) uses[p - 1] += uses[p];
  const std::uint64_t allowed = max_copies - std::min(copies, max_copies);
  std::uint64_t wanted = 0;
  // What the new map takes beyond what it moves in: its members, its lists,
  // and the copies.
  std::uint64_t new_bytes = block_bytes(last.size() * sizeof(Object::Member));
  for (size_t p = 0; p < shared.size(); ++p) {
    if (uses[p] > 1) {
      wanted += std::uint64_t{uses[p] - 1} * shared[p].count;
      new_bytes += std::uint64_t{uses[p] - 1} * shared[p].bytes;
    }
    if (wanted > allowed) return Failure::kCopies;
  }
  for (const Member& m : last) {
    new_bytes += text_bytes(m.name.size());
    if (m.shared_at != kNone && m.shared_at > 0)
      new_bytes += block_bytes((m.shared_at + 1) * sizeof(Value));
  }
  if (new_bytes > bytes_left) return Failure::kMemory;
  copies += static_cast<size_t>(wanted);

  auto take = [&](size_t p) -> Value {
    if (--uses[p] == 0) return std::move(shared[p].value);
    return shared[p].value;
  };
  Object object;
  object.reserve(last.size());
  map.count = 1;
  map.bytes = block_bytes(last.size() * sizeof(Object::Member));
  for (Member& m : last) {
    Value value;
    if (m.shared_at == kNone) {
      value = std::move(m.leaf);
      map.count += 1;
      map.bytes += m.bytes;
    } else if (m.shared_at == 0) {
      map.count += shared[0].count;
      map.bytes += shared[0].bytes;
      value = take(0);
    } else {
      Array list;
      list.reserve(m.shared_at + 1);
      map.count += 1;
      map.bytes += block_bytes((m.shared_at + 1) * sizeof(Value));
      for (size_t p = 0; p <= m.shared_at; ++p) {
        map.count += shared[p].count;
        map.bytes += shared[p].bytes;
        list.push_back(take(p));
      }
      value = Value(std::move(list));
    }
    map.bytes += text_bytes(m.name.size());
    object.append(std::string(m.name), std::move(value));
  }
  map.value = Value(std::move(object));
  return Failure::kNone;
}

// Builds the result map from the reader's events, element by element: an
// element's map is made when it ends, from what its children left, and the
// children's own maps and texts are let go as they are taken. What it holds
// is counted as the allocator hands it out, and every block is counted
// before it is taken, so that the walk stops short of its bound instead of
// past it.
class MapWalk : public xml::ElementEvents {
 public:
  MapWalk(std::string_view markup, Leaves leaves, const WalkLimits& limits)
      : markup_(markup),
        leaves_(leaves),
        max_copies_(limits.max_copies),
        max_bytes_(limits.bytes_per_byte == 0
                       ? std::numeric_limits<size_t>::max()
                       : std::max(kMinReadBytes, limits.bytes_per_byte * markup.size())) {}

  void on_start(const char* name, const char**, size_t inner_begin) override {
    if (depth_ > 0) {
      Open& parent = stack_[depth_ - 1];
      ++parent.elements;
      parent.text.clear();  // no longer a text
    }
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_++].start(keep_name(xml::local_part(name)), inner_begin);
  }

  void on_text(std::string_view text) override {
    Open& open = stack_[depth_ - 1];
    if (open.elements == 0) open.text.append(text);
  }

  void on_end(size_t inner_end) override {
    Open& element = stack_[--depth_];
    if (depth_ == 0) {
      // The result element: its map is the answer's, whatever it holds.
      Built map;
      if (build(element, map)) result_ = std::move(map.value);
    } else if (element.elements > 1) {
      Built map;
      Open& parent = stack_[depth_ - 1];
      if (build(element, map) && reserve_one(parent.shared, parent.held)) {
        // Counted when it was built; the parent holds it from now on.
        parent.held += map.bytes;
        parent.shared.push_back(std::move(map));
        add(parent, element.name, Value(), parent.shared.size() - 1, 0);
      }
    } else {
      // A leaf: what its own child built, if anything, is let go.
      const bool decoded = leaves_ == Leaves::kDecoded && element.elements == 0;
      const size_t length = decoded                           ? element.text.size()
                            : inner_end > element.inner_begin ? inner_end - element.inner_begin
                                                              : 0;
      const size_t bytes = text_bytes(length);
      if (charge(bytes)) {
        std::string text = decoded ? std::move(element.text)
                                   : std::string(markup_.substr(element.inner_begin, length));
        release(element);
        charge(-static_cast<std::ptrdiff_t>(bytes));  // charged again where it is kept
        add(stack_[depth_ - 1], element.name, Value(std::move(text)), kNone, bytes);
      }
    }
    release(element);
  }

  // The map once the reading ended: the result element's when it ended,
  // otherwise the map of the result element's children read in whole.
  Value take_result() {
    if (failure_ == Failure::kNone && !result_ && depth_ > 0) {
      Built map;
      if (build(stack_[0], map)) result_ = std::move(map.value);
    }
    if (failure_ != Failure::kNone || !result_) return Value(Object());
    return std::move(*result_);
  }

  Failure failure() const { return failure_; }
  const std::string& why() const { return why_; }

 private:
  std::string_view keep_name(std::string_view name) {
    auto found = names_.find(name);
    if (found == names_.end()) {
      const size_t before = table_bytes(names_);
      found = names_.emplace(name).first;
      charge(static_cast<std::ptrdiff_t>(table_bytes(names_) - before + text_bytes(name.size())));
    }
    return *found;
  }

  // The element's map, in place of what the element held; false when it was
  // not built (and the walk ends).
  bool build(Open& element, Built& map) {
    const size_t left = max_bytes_ - std::min(held_, max_bytes_);
    switch (build_map(element, max_copies_, copies_, left, map)) {
      case Failure::kNone:
        break;
      case Failure::kCopies:
        fail(Failure::kCopies,
             "shared lists would copy more than " + std::to_string(max_copies_) + " values");
        return false;
      case Failure::kMemory:
        fail_for_memory();
        return false;
    }
    charge(static_cast<std::ptrdiff_t>(map.bytes));
    return true;
  }

  // Lets go of what an element held.
  void release(Open& element) {
    charge(-static_cast<std::ptrdiff_t>(element.held));
    element.held = 0;
    element.release();
  }

  // Room for one more entry in `v`, counting a larger block before it is
  // taken (for a moment both blocks are held); false when it would go past
  // the bound.
  template <class T>
  bool reserve_one(std::vector<T>& v, size_t& held) {
    if (v.size() < v.capacity()) return true;
    const size_t old_bytes = vector_bytes(v);
    const size_t capacity = std::max<size_t>(4, 2 * v.capacity());
    const size_t new_bytes = block_bytes(capacity * sizeof(T));
    if (!charge(static_cast<std::ptrdiff_t>(new_bytes))) return false;
    v.reserve(capacity);
    charge(-static_cast<std::ptrdiff_t>(old_bytes));
    held += new_bytes - old_bytes;
    return true;
  }

  // Makes `value` the last child named `name` of `parent`; `bytes` is what
  // a leaf's value takes (a map is counted where it is built).
  void add(Open& parent, std::string_view name, Value value, size_t shared_at, size_t bytes) {
    const std::optional<size_t> at = place_of(parent, name);
    if (!at) return;
    Member& member = parent.last[*at];
    const std::ptrdiff_t change =
        static_cast<std::ptrdiff_t>(bytes) - static_cast<std::ptrdiff_t>(member.bytes);
    member.leaf = std::move(value);
    member.shared_at = shared_at;
    // A map stays in the shared list when a later child of its name takes
    // its place here.
    member.bytes = shared_at == kNone ? bytes : 0;
    parent.held += change;
    charge(change);
  }

  // Where `name` sits among the parent's members, made when it is new.
  std::optional<size_t> place_of(Open& parent, std::string_view name) {
    std::vector<Member>& last = parent.last;
    if (last.size() <= kLinearNames) {
      for (size_t i = 0; i < last.size(); ++i) {
        if (last[i].name.data() == name.data()) return i;
      }
    } else if (auto found = parent.place.find(name); found != parent.place.end()) {
      return found->second;
    }
    if (!reserve_one(last, parent.held)) return std::nullopt;
    last.push_back(Member{name, Value(), kNone, 0});
    if (last.size() > kLinearNames) {
      const size_t before = table_bytes(parent.place);
      if (parent.place.empty()) {
        for (size_t i = 0; i < last.size(); ++i) parent.place.emplace(last[i].name, i);
      } else {
        parent.place.emplace(name, last.size() - 1);
      }
      const size_t grown = table_bytes(parent.place) - before;
      parent.held += grown;
      charge(static_cast<std::ptrdiff_t>(grown));
    }
    return last.size() - 1;
  }

  // Counts `bytes` more (or fewer); false, and the walk ends, past the bound.
  bool charge(std::ptrdiff_t bytes) {
    held_ = static_cast<size_t>(static_cast<std::ptrdiff_t>(held_) + bytes);
    if (held_ <= max_bytes_) return true;
    fail_for_memory();
    return false;
  }

  void fail_for_memory() {
    fail(Failure::kMemory, "the maps would take more than " + std::to_string(max_bytes_) +
                               " bytes for a result of " + std::to_string(markup_.size()));
  }

  void fail(Failure failure, std::string why) {
    if (failure_ != Failure::kNone) return;
    failure_ = failure;
    why_ = why;
    stop_reading(std::move(why));
  }

  std::string_view markup_;
  const Leaves leaves_;
  const size_t max_copies_;
  const size_t max_bytes_;
  // Names are kept once per answer; a member's name is a view into here.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
  // The open elements, outermost first; the places past depth_ are kept for
  // reuse.
  std::vector<Open> stack_;
  size_t depth_ = 0;
  size_t copies_ = 0;
  size_t held_ = 0;
  std::optional<Value> result_;
  Failure failure_ = Failure::kNone;
  std::string why_;
};

}  // namespace

size_t read_budget(size_t result_bytes) {
  return std::max(kMinReadBytes, kReadBytesPerByte * result_bytes);
}

EnvelopeParts read_envelope(std::string_view answer, EnvelopeText text, size_t max_depth) {
  EnvelopeReader reader(answer);
  const Result<void> read = xml::parse_first_element(
      answer, reader,
      text == EnvelopeText::kFaultReason ? xml::TextEvents::kDeliver : xml::TextEvents::kSkip,
      max_depth);
  if (!read) reader.parts().error = read.error().message;
  return std::move(reader.parts());
}

std::string_view envelope_result(std::string_view answer) {
  // Errors are ignored: what was found is kept.
  return read_envelope(answer, EnvelopeText::kNone, 0).result;
}

Result<Value> read_result_map(std::string_view answer, Leaves leaves, const WalkLimits& limits) {
  const std::string_view result = envelope_result(answer);
  // Text ahead of the result's first element is not part of it.
  const size_t first_markup = result.find('<');
  const std::string_view markup =
      first_markup == std::string_view::npos ? std::string_view() : result.substr(first_markup);
  MapWalk walk(markup, leaves, limits);
  const Result<void> read = xml::parse_first_element(
      markup, walk, leaves == Leaves::kDecoded ? xml::TextEvents::kDeliver : xml::TextEvents::kSkip,
      limits.max_depth);
  Value map = walk.take_result();
  switch (walk.failure()) {
    case Failure::kMemory:
      return make_error(ErrorKind::kTooLarge, walk.why());
    case Failure::kCopies:
      log::line(std::string(kMapRowsError) + walk.why());
      break;
    case Failure::kNone:
      if (!read) log::line(std::string(kMapRowsError) + read.error().message);
      break;
  }
  return map;
}

Value XmlToMapRows(std::string_view answer, Leaves leaves, const WalkLimits& limits) {
  Result<Value> map = read_result_map(answer, leaves, limits);
  if (!map) {
    log::line(std::string(kMapRowsError) + map.error().message);
    return Value(Object());
  }
  return std::move(map.value());
}

}  // namespace velt::cso
