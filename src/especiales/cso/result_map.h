// Reading the loyalty service's SOAP answers: the result element out of the
// envelope, the result map walk, and typed reading into a result record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"
#include "pkg/xml/node.h"
#include "pkg/xml/xml_reader.h"

namespace velt::cso {

// What an answer's envelope holds, read in one pass without a tree.
struct EnvelopeParts {
  // The raw inner XML of the last child element of the envelope's Body that
  // ended (any namespace prefix), as a view into the answer; empty when
  // there is none.
  std::string_view result;
  // The first Body holds an element; the last one is a Fault, whose first
  // faultstring has this text of its own (when asked for).
  bool has_response = false;
  bool fault = false;
  std::string fault_reason;
  // The reader's message when the answer could not be read to the end of
  // its first element; what was found before it is kept above.
  std::string error;
};
enum class EnvelopeText { kNone, kFaultReason };
EnvelopeParts read_envelope(std::string_view answer, EnvelopeText text, size_t max_depth);

// The result of the answer (EnvelopeParts::result). Reading errors are
// ignored: whatever was found before them is kept, else the empty text.
std::string_view envelope_result(std::string_view answer);

// How the walk gives a child that holds no element: its raw inner XML, as
// the service wrote it, or its text with character and entity references
// resolved ("A&amp;B" as "A&B"), which is what clients and ERP records are
// given.
enum class Leaves { kRaw, kDecoded };

// What reading a result may cost in memory beside the answer itself: this
// many bytes for each byte of the result, and never less than the floor,
// so that a small answer is never refused for what its maps or tree take.
inline constexpr size_t kReadBytesPerByte = 8;
inline constexpr size_t kMinReadBytes = 1024 * 1024;
size_t read_budget(size_t result_bytes);

// How far the walk goes. Elements nested deeper than `max_depth` levels (the
// result element is level 1) end the reading. `max_copies` bounds the values
// that shared lists copy: a record-like child after the first receives copies
// of every map before it, so siblings of many names would otherwise make the
// map grow with the square of the answer. A zero depth lifts that limit.
// `bytes_per_byte` bounds the memory the maps may take while they are built,
// as read_budget does with kReadBytesPerByte; zero lifts it.
struct WalkLimits {
  size_t max_depth = 256;
  size_t max_copies = 262'144;
  size_t bytes_per_byte = kReadBytesPerByte;
};

// The result map of an answer: the children of the result element keyed by
// their local names. Each child gives its raw inner XML as text (a child
// without elements its decoded text, with Leaves::kDecoded); a child with
// two or more child elements gives the map of its own children instead,
// built the same way. The list of such maps is one per element and shared
// by all its children: a second record-like child, of any name, receives
// the list of every map so far. A later child replaces an earlier one of
// the same name.
//
// The map is built while the answer is read, from the parser's events: no
// tree of the answer is made. A result that cannot be read, or nests deeper
// than the limit, writes a log line and gives the map of what was read
// before the error; lists that would copy more than allowed write a log
// line and give an empty map. Maps that would take more memory than the
// limits allow fail with kTooLarge.
Result<Value> read_result_map(std::string_view answer, Leaves leaves = Leaves::kRaw,
                              const WalkLimits& limits = {});

// The same, where maps past the memory limit also write a log line and give
// an empty map.
Value XmlToMapRows(std::string_view answer, Leaves leaves = Leaves::kRaw,
                   const WalkLimits& limits = {});

// The answer read into the operation's result record; the record stays empty
// when the result element is not the record's root element (a SOAP fault,
// an answer that is not an envelope). A result whose tree would take more
// than read_budget allows fails with kTooLarge instead.
template <rec::Record T>
Result<T> read_typed_answer(std::string_view answer) {
  const std::string_view result = envelope_result(answer);
  const xml::Document doc = xml::parse(
      result, xml::ReadOptions{.max_tree_bytes = read_budget(result.size()), .borrow_text = true});
  if (doc.too_costly) return make_error(ErrorKind::kTooLarge, doc.error);
  return doc.has_root ? xml::read_record<T>(doc.root) : T{};
}

}  // namespace velt::cso
