#include "especiales/cso/result_map.h"

#include <utility>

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

}  // namespace

std::string envelope_result(std::string_view answer) {
  ResponseFinder finder(answer);
  xml::parse_first_element(answer, finder);  // errors ignored: keep what was found
  return std::move(finder.result());
}

Value XmlToMapRows(std::string_view answer, Leaves leaves) {
  const std::string result = envelope_result(answer);
  // Text ahead of the result's first element is not part of it.
  const size_t first_markup = result.find('<');
  const std::string_view markup = first_markup == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(result).substr(first_markup);
  xml::Document doc = xml::parse(markup);
  if (!doc.ok()) {
    log::line("Error al convertir estructura map rows: " + doc.error);
    drop_incomplete_children(doc.root);
  }
  return forNodes(doc.root, leaves);
}

Value forNodes(const xml::Node& node, Leaves leaves) {
  Object map;
  Array shared;
  for (const xml::Node& child : node.children) {
    const bool decoded = leaves == Leaves::kDecoded && child.children.empty();
    map.set(child.name.local, Value(decoded ? child.text : child.content));
    if (child.children.size() > 1) {
      shared.push_back(forNodes(child, leaves));
      if (shared.size() == 1) {
        map.set(child.name.local, shared.front());
      } else {
        map.set(child.name.local, Value(shared));
      }
    }
  }
  return Value(std::move(map));
}

}  // namespace velt::cso
