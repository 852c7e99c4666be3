#include "especiales/cso/result_map.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/logger/logger.h"
#include "pkg/xml/strict_parser.h"

namespace velt::cso {

namespace {

// Finds the response element (the child of Envelope/Body) in one pass over
// the answer, without building a tree of the whole envelope.
class ResponseFinder : public xml::ElementEvents {
 public:
  explicit ResponseFinder(std::string_view answer) : answer_(answer) {}

  void on_start(const char* name, const char**, size_t inner_begin) override {
    const std::string_view local = xml::local_part(name);
    switch (++depth_) {
      case 1:
        in_envelope_ = local == "Envelope";
        break;
      case 2:
        in_body_ = in_envelope_ && local == "Body";
        break;
      case 3:
        // "xmlns" is a declared member of Body of its own, not a response.
        in_response_ = in_body_ && local != "xmlns";
        response_begin_ = inner_begin;
        break;
      default:
        break;
    }
  }

  void on_end(size_t inner_end) override {
    // Only a response element that ends is kept: one that the answer broke
    // off inside has no inner XML.
    if (depth_-- == 3 && in_response_) {
      result_.assign(inner_end > response_begin_
                         ? answer_.substr(response_begin_, inner_end - response_begin_)
                         : std::string_view());
    }
  }

  std::string& result() { return result_; }

 private:
  std::string_view answer_;
  int depth_ = 0;
  bool in_envelope_ = false;
  bool in_body_ = false;
  bool in_response_ = false;
  size_t response_begin_ = 0;
  std::string result_;
};

// After an error the walk reads the children that the result element
// completed; the one the text broke off inside is dropped, as if never started.
void drop_incomplete_children(xml::Node& node) {
  std::erase_if(node.children, [](const xml::Node& c) { return !c.complete; });
}

constexpr char kMapRowsError[] = "Error al convertir estructura map rows: ";

// A child that the walk turns into a map of its own.
bool record_like(const xml::Node& child) {
  return child.children.size() > 1;
}

// A map the walk built, with the number of values it holds (itself, its
// members, and theirs) for counting copies.
struct Built {
  Value value;
  size_t count = 0;
};

// A node being walked: the next child to look at, and the maps of its
// record-like children so far, in order.
struct Frame {
  const xml::Node* node;
  size_t next;
  std::vector<Built> shared;
};

// The map of a node whose record-like children are all built. Each member is
// what the node's last child of that name gives; a record-like last child
// gives its own map when it is the first record-like child, otherwise the
// list of the maps of the record-like children up to it. Each map is moved
// into its last place and copied into the others; nullopt when the copies
// would take `copies` past `max_copies`.
std::optional<Built> build_map(Frame& frame, Leaves leaves, size_t max_copies, size_t& copies) {
  const std::vector<xml::Node>& children = frame.node->children;
  std::vector<Built>& shared = frame.shared;
  constexpr size_t kNone = static_cast<size_t>(-1);

  // Where each record-like child's map sits in the shared list.
  std::vector<size_t> shared_at(children.size(), kNone);
  for (size_t i = 0, n = 0; i < children.size(); ++i) {
    if (record_like(children[i])) shared_at[i] = n++;
  }

  // The last child of each name, in the byte order of names.
  std::vector<size_t> order(children.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return children[a].name.local < children[b].name.local;
  });
  std::vector<size_t> last;
  last.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() &&
        children[order[k + 1]].name.local == children[order[k]].name.local) {
      continue;
    }
    last.push_back(order[k]);
  }

  // How many members take each map: a list up to position p takes every map
  // from 0 to p.
  std::vector<size_t> uses(shared.size() + 1, 0);
  for (size_t i : last) {
    if (shared_at[i] != kNone) ++uses[shared_at[i]];
  }
  for (size_t p = shared.size(); p-- > 1;) uses[p - 1] += uses[p];
  const std::uint64_t allowed = max_copies - std::min(copies, max_copies);
  std::uint64_t wanted = 0;
  for (size_t p = 0; p < shared.size(); ++p) {
    if (uses[p] > 1) wanted += std::uint64_t{uses[p] - 1} * shared[p].count;
    if (wanted > allowed) return std::nullopt;
  }
  copies += static_cast<size_t>(wanted);

  auto take = [&](size_t p) -> Value {
    if (--uses[p] == 0) return std::move(shared[p].value);
    return shared[p].value;
  };
  Built map;
  Object object;
  object.reserve(last.size());
  map.count = 1;
  for (size_t i : last) {
    const xml::Node& child = children[i];
    Value value;
    if (shared_at[i] == kNone) {
      const bool decoded = leaves == Leaves::kDecoded && child.children.empty();
      value = Value(decoded ? child.text : child.content);
      map.count += 1;
    } else if (shared_at[i] == 0) {
      map.count += shared[0].count;
      value = take(0);
    } else {
      Array list;
      list.reserve(shared_at[i] + 1);
      map.count += 1;
      for (size_t p = 0; p <= shared_at[i]; ++p) {
        map.count += shared[p].count;
        list.push_back(take(p));
      }
      value = Value(std::move(list));
    }
    object.append(std::string(child.name.local), std::move(value));
  }
  map.value = Value(std::move(object));
  return map;
}

}  // namespace

std::string envelope_result(std::string_view answer) {
  ResponseFinder finder(answer);
  // Errors are ignored: what was found is kept.
  static_cast<void>(xml::parse_first_element(answer, finder));
  return std::move(finder.result());
}

Value XmlToMapRows(std::string_view answer, Leaves leaves, const WalkLimits& limits) {
  const std::string result = envelope_result(answer);
  // Text ahead of the result's first element is not part of it.
  const size_t first_markup = result.find('<');
  const std::string_view markup = first_markup == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(result).substr(first_markup);
  xml::Document doc = xml::parse(markup, limits.max_depth);
  if (!doc.ok()) {
    log::line(std::string(kMapRowsError) + doc.error);
    drop_incomplete_children(doc.root);
  }
  return forNodes(doc.root, leaves, limits);
}

Value forNodes(const xml::Node& node, Leaves leaves, const WalkLimits& limits) {
  // Depth first, on a stack of our own: a node's map is built once all its
  // record-like children have theirs.
  std::vector<Frame> stack;
  stack.push_back(Frame{&node, 0, {}});
  size_t copies = 0;
  while (true) {
    Frame& top = stack.back();
    const std::vector<xml::Node>& children = top.node->children;
    if (top.next < children.size()) {
      const xml::Node& child = children[top.next++];
      if (!record_like(child)) continue;
      // The child's own children stand two levels below the frame's node.
      if (limits.max_depth != 0 && stack.size() + 2 > limits.max_depth) {
        log::line(std::string(kMapRowsError) + xml::too_deep_error(limits.max_depth));
        return Value(Object());
      }
      stack.push_back(Frame{&child, 0, {}});
      continue;
    }
    std::optional<Built> built = build_map(top, leaves, limits.max_copies, copies);
    if (!built) {
      log::line(std::string(kMapRowsError) + "shared lists would copy more than " +
                std::to_string(limits.max_copies) + " values");
      return Value(Object());
    }
    stack.pop_back();
    if (stack.empty()) return std::move(built->value);
    stack.back().shared.push_back(std::move(*built));
  }
}

}  // namespace velt::cso
