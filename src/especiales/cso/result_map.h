// Reading the loyalty service's SOAP answers: the result element out of the
// envelope, the result map walk, and typed reading into a result record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/xml/node.h"
#include "pkg/xml/xml_reader.h"

namespace velt::cso {

// The raw inner XML of the child element of the envelope's Body (any
// namespace prefix; the last child when there are several). Reading errors
// are ignored: whatever was found before them is kept, else the empty text.
std::string envelope_result(std::string_view answer);

// How the walk gives a child that holds no element: its raw inner XML, as
// the service wrote it, or its text with character and entity references
// resolved ("A&amp;B" as "A&B"), which is what clients and ERP records are
// given.
enum class Leaves { kRaw, kDecoded };

// How far the walk goes. Elements nested deeper than `max_depth` levels (the
// result element is level 1) end the reading. `max_copies` bounds the values
// that shared lists copy: a record-like child after the first receives copies
// of every map before it, so siblings of many names would otherwise make the
// map grow with the square of the answer. A zero depth lifts that limit.
struct WalkLimits {
  size_t max_depth = 256;
  size_t max_copies = 262'144;
};

// The result map of an answer: the children of the result element keyed by
// their local names (see forNodes). A result that cannot be read, or nests
// deeper than the limit, writes a log line and gives the map of what was
// read before the error.
Value XmlToMapRows(std::string_view answer, Leaves leaves = Leaves::kRaw,
                   const WalkLimits& limits = {});

// One step of the walk, applied from `node` down: for each child, its raw
// inner XML as text (a child without elements decoded, with
// Leaves::kDecoded); a child with two or more child elements becomes the map
// of its own children instead. The list of such maps is one per node and
// shared by all its children: a second record-like child, of any name,
// receives the list of every map so far. A later child replaces an earlier
// one of the same name. The walk keeps its own stack, so its depth costs no
// call depth; a tree deeper than the limits allow (read elsewhere with other
// limits), or lists that would copy more than allowed, write a log line and
// give an empty map.
Value forNodes(const xml::Node& node, Leaves leaves = Leaves::kRaw, const WalkLimits& limits = {});

// The answer read into the operation's result record; the record stays empty
// when the result element is not the record's root element (a SOAP fault,
// an answer that is not an envelope).
template <rec::Record T>
T read_typed_answer(std::string_view answer) {
  return xml::read_xml<T>(envelope_result(answer));
}

}  // namespace velt::cso
