/*
 * Writes tags into the caller's buffer; in indented layout it counts depth so that each start tag
 * begins a new line, indented one space per level.
 */
#include "pkg/xml/xml_out.h"

#include "pkg/xml/text_format.h"

namespace velt::xml {

void XmlOut::new_line() {
  if (first_line_) {
    first_line_ = false;
  } else {
    out_ += '\n';
  }
  out_.append(static_cast<size_t>(depth_), ' ');
}

void XmlOut::open_start(std::string_view name) {
  if (indented_) {
    new_line();
    ++depth_;
    just_opened_ = true;
  }
  out_ += '<';
  out_ += name;
}

void XmlOut::attribute(std::string_view name, std::string_view value) {
  attribute_begin(name);
  append_escaped(out_, value);
  attribute_end();
}

void XmlOut::attribute_begin(std::string_view name) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
}

void XmlOut::text(std::string_view value) {
  append_escaped(out_, value);
}

void XmlOut::end(std::string_view name) {
  if (indented_) {
    --depth_;
    // An end tag that comes right after its own start tag stays on that line, giving <a>text</a>;
    // any other end tag gets a line of its own.
    if (just_opened_) {
      just_opened_ = false;
    } else {
      new_line();
    }
  }
  out_ += "</";
  out_ += name;
  out_ += '>';
}

}  // namespace velt::xml
