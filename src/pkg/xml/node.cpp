#include "pkg/xml/node.h"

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
  if (start == 0) return Name{{}, std::string(qualified)};
  return Name{std::string(qualified.substr(0, start - 1)), std::string(qualified.substr(start))};
}

std::string_view local_part(std::string_view qualified) {
  return qualified.substr(local_start(qualified));
}

namespace {

class TreeBuilder : public ElementEvents {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  void on_start(const char* name, const char** atts, size_t inner_begin) override {
    Node node;
    node.name = split_name(name);
    for (const char** a = atts; a[0]; a += 2) node.attrs.push_back({split_name(a[0]), a[1]});
    open_.push_back({std::move(node), inner_begin});
  }

  void on_end(size_t inner_end) override {
    Open top = std::move(open_.back());
    open_.pop_back();
    if (inner_end > top.inner_begin) {
      top.node.content.assign(text_.substr(top.inner_begin, inner_end - top.inner_begin));
    }
    attach(std::move(top.node));
  }

  void on_text(std::string_view s) override {
    if (!open_.empty()) open_.back().node.text += s;
  }

  // Closes what is still open after an error, innermost first.
  void close_broken() {
    while (!open_.empty()) {
      Node node = std::move(open_.back().node);
      open_.pop_back();
      node.complete = false;
      attach(std::move(node));
    }
  }

  Document& document() { return doc_; }

 private:
  struct Open {
    Node node;
    size_t inner_begin;
  };

  void attach(Node node) {
    if (open_.empty()) {
      doc_.root = std::move(node);
      doc_.has_root = true;
    } else {
      open_.back().node.children.push_back(std::move(node));
    }
  }

  std::string_view text_;
  std::vector<Open> open_;
  Document doc_;
};

}  // namespace

Document parse(std::string_view text) {
  TreeBuilder builder(text);
  std::optional<std::string> error = parse_first_element(text, builder, TextEvents::kDeliver);
  if (error) {
    builder.close_broken();
    builder.document().error = std::move(*error);
  }
  return std::move(builder.document());
}

}  // namespace velt::xml
