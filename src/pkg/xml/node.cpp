#include "pkg/xml/node.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "pkg/xml/strict_parser.h"

namespace velt::xml {

namespace {

// Where the local part starts, or 0 when the whole name is local.
size_t local_start(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified.size() ||
      qualified.find(':', colon + 1) != std::string_view::npos) {
    return 0;
  }
  return colon + 1;
}

}  // namespace

Name split_name(std::string_view qualified) {
  const size_t start = local_start(qualified);
  if (start == 0) return Name{{}, qualified};
  return Name{qualified.substr(0, start - 1), qualified.substr(start)};
}

std::string_view local_part(std::string_view qualified) {
  return qualified.substr(local_start(qualified));
}

namespace detail {

// Bytes that never move once stored: small texts are packed into shared
// blocks, large ones get a block of their own, so a tree holds one
// allocation per block rather than one per name or text.
class TextStore {
 public:
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > kBlock / 4) return own_block(s);
    if (kBlock - used_ < s.size()) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      current_ = blocks_.back().get();
      used_ = 0;
    }
    char* at = current_ + used_;
    std::memcpy(at, s.data(), s.size());
    used_ += s.size();
    return {at, s.size()};
  }

  // Names repeat through a document: each distinct one is stored once.
  std::string_view name(std::string_view s) {
    if (auto found = names_.find(s); found != names_.end()) return *found;
    const std::string_view kept = keep(s);
    names_.insert(kept);
    return kept;
  }
  size_t names() const { return names_.size(); }

  std::string_view own_block(std::string_view s) {
    blocks_.push_back(std::make_unique<char[]>(s.size()));
    if (!s.empty()) std::memcpy(blocks_.back().get(), s.data(), s.size());
    return {blocks_.back().get(), s.size()};
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* current_ = nullptr;  // the block small texts are packed into
  size_t used_ = kBlock;     // of that block; full until there is one
  std::unordered_set<std::string_view> names_;
};

}  // namespace detail

Document::Document() : store_(std::make_unique<detail::TextStore>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

class TreeBuilder : public ElementEvents {
 public:
  // Raw inner XML is a view into the document's own copy of the text, or
  // into the caller's text when it is lent.
  TreeBuilder(Document& doc, std::string_view text, const ReadOptions& options)
      : doc_(doc),
        store_(*doc.store_),
        source_(options.borrow_text ? text : store_.own_block(text)),
        max_bytes_(options.max_tree_bytes) {}

  std::string_view source() const { return source_; }

  void on_start(const char* name, const char** atts, size_t inner_begin) override {
    const size_t names_before = store_.names();
    Open& open = open_.emplace_back();
    open.inner_begin = inner_begin;
    open.node.name = split_name(store_.name(name));
    size_t kept = 0;
    for (const char** a = atts; a[0]; a += 2) {
      open.node.attrs.push_back({split_name(store_.name(a[0])), store_.keep(a[1])});
      kept += open.node.attrs.back().value.size();
    }
    // The node itself is counted where its parent keeps it.
    charge(open.node.attrs.capacity() * sizeof(Attr) + kept +
           (store_.names() - names_before) * kNameEntryBytes);
  }

  void on_end(size_t inner_end) override {
    Open top = std::move(open_.back());
    open_.pop_back();
    if (inner_end > top.inner_begin) {
      top.node.content = source_.substr(top.inner_begin, inner_end - top.inner_begin);
    }
    attach(std::move(top));
  }

  void on_text(std::string_view s) override {
    if (!open_.empty()) open_.back().text += s;
  }

  // Closes what is still open after an error, innermost first.
  void close_broken() {
    while (!open_.empty()) {
      Open top = std::move(open_.back());
      open_.pop_back();
      top.node.complete = false;
      attach(std::move(top));
    }
  }

 private:
  struct Open {
    Node node;
    size_t inner_begin = 0;
    std::string text;  // gathered until the element ends, then stored once
  };

  void attach(Open top) {
    Node& node = top.node;
    node.text = store_.keep(top.text);
    if (!charge(node.text.size())) return;
    // The element is finished: its list of children will not grow again.
    trim(node.children);
    node.attrs.shrink_to_fit();
    if (open_.empty()) {
      doc_.root = std::move(node);
      doc_.has_root = true;
      return;
    }
    std::vector<Node>& siblings = open_.back().node.children;
    if (siblings.size() == siblings.capacity()) {
      // For a moment the list is in its old block and its new one, twice as
      // large: both are counted before the new one is taken.
      const size_t old_bytes = siblings.capacity() * sizeof(Node);
      const size_t capacity = std::max<size_t>(4, 2 * siblings.capacity());
      if (!charge(capacity * sizeof(Node))) return;  // the reading ends; the element is left out
      siblings.reserve(capacity);
      used_ -= old_bytes;
    }
    siblings.push_back(std::move(node));
  }

  // A finished list in a block of its size, counted before the longer block
  // goes.
  void trim(std::vector<Node>& children) {
    if (children.size() == children.capacity()) return;
    const size_t old_bytes = children.capacity() * sizeof(Node);
    if (!charge(children.size() * sizeof(Node))) return;
    children.shrink_to_fit();
    used_ -= old_bytes;
  }

  // A name seen for the first time: its entry in the names kept once, and
  // the name itself.
  static constexpr size_t kNameEntryBytes = 64;

  // Counts `bytes` more; false, and the reading ends, past the bound.
  bool charge(size_t bytes) {
    used_ += bytes;
    if (max_bytes_ == 0 || used_ <= max_bytes_) return true;
    if (!doc_.too_costly) {
      doc_.too_costly = true;
      stop_reading(too_costly_error(max_bytes_));
    }
    return false;
  }

  Document& doc_;
  detail::TextStore& store_;
  std::string_view source_;
  std::vector<Open> open_;
  const size_t max_bytes_;
  size_t used_ = 0;
};

std::string too_costly_error(size_t max_tree_bytes) {
  return "the tree would take more than " + std::to_string(max_tree_bytes) + " bytes";
}

Document parse(std::string_view text, const ReadOptions& options) {
  Document doc;
  TreeBuilder builder(doc, text, options);
  Result<void> read =
      parse_first_element(builder.source(), builder, TextEvents::kDeliver, options.max_depth);
  if (!read) {
    builder.close_broken();
    doc.error = read.error().message;
  }
  return doc;
}

}  // namespace velt::xml
