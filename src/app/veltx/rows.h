// Rows out of the component's XML answers: the root element holds one child
// element per row and each row's values are that child's attributes.
#pragma once

#include <string_view>

#include "pkg/json/value.h"

namespace velt::veltx {

// An Array of rows (Objects keyed by the attributes' local names, in byte
// order) in document order, or null when the root has no child elements or
// the text cannot be read strictly; the latter also writes one log line.
// The root's name and attributes, the children's names, their text and
// anything nested below them are not used.
Value XmlToMapRows(std::string_view text);

// The same rows written straight as JSON text, byte for byte what the JSON
// writer makes of XmlToMapRows' Array, without building it; null as there.
// For answers that go to the client as they are.
Value rows_as_json(std::string_view text);

// The typed value of an attribute text: exactly "true" / "false" as
// booleans; a text with a point that wholly reads as a number within single
// precision as that number rounded to single precision; any other text as
// it is (integers without a point included).
Value AtributoToInterface(std::string_view text);

}  // namespace velt::veltx
