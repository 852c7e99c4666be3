// The markup side of the record writer: start and end tags, attributes and
// the line layout. The record walk in xml_writer.h decides what to write;
// this class decides where the line breaks and indentation go.
#pragma once

#include <string>
#include <string_view>

namespace velt::xml {

enum class Layout {
  kCompact,   // one line, nothing between tags (the component's parameter)
  kIndented,  // one element per line, one space per level (SOAP envelopes)
};

class XmlOut {
 public:
  XmlOut(std::string& out, Layout layout) : out_(out), indented_(layout == Layout::kIndented) {}

  // Writes "<name"; attributes may follow until close_start().
  void open_start(std::string_view name);
  // Writes ` name="` + escaped value + `"`.
  void attribute(std::string_view name, std::string_view value);
  // Writes ` name="` and leaves the value to the caller (numbers need no escaping).
  void attribute_begin(std::string_view name);
  void attribute_end() { out_ += '"'; }
  void close_start() { out_ += '>'; }
  void text(std::string_view value);
  // The buffer, for values that are already spelled (numbers, booleans).
  std::string& raw() { return out_; }
  void end(std::string_view name);

 private:
  void new_line();

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_line_ = true;
  // True right after a start tag: an end tag that follows stays on its line.
  bool just_opened_ = false;
};

}  // namespace velt::xml
