// A reader for the few shapes of XML the component's row answers take: an
// optional XML declaration, one root element, and row elements with
// attributes and nothing inside, with white space between them. It reads a
// 20-row answer in a fraction of expat's time because it has nothing else
// to look for.
//
// It never decides anything expat would decide otherwise: at the first byte
// outside the subset, or anything malformed, it stops and says so, and the
// caller hands the whole text to the strict pass, so that every error text,
// every refusal and every log line stays expat's. Accepted inside values:
// the five predefined entities, character references of XML characters, and
// UTF-8 of XML characters; tab, line feed and carriage return become spaces
// as an XML processor normalizes them (CR LF as one). Names are ASCII.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velt::xml {

struct RowAttribute {
  std::string_view name;   // as written, prefix included
  std::string_view value;  // decoded
};

class RowEvents {
 public:
  virtual ~RowEvents() = default;
  // One row element, its attributes in document order. The views last until
  // the call returns.
  virtual void on_row(std::span<const RowAttribute> attributes) = 0;
};

enum class SubsetRead {
  kRead,     // the first element was read to its end tag; every row was reported
  kOutside,  // outside the subset or malformed: the events saw part of it at most
};

// Reads the first element of `text` as the strict pass would, if the text
// keeps to the subset; nothing after the first element's end tag is read.
SubsetRead read_rows_subset(std::string_view text, RowEvents& events);

}  // namespace velt::xml
