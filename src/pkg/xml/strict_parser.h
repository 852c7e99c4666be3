// One strict pass of expat over the first element of a text. Shared by the
// node tree reader and the rows decoder so that both accept and reject the
// very same texts.
//
// Strict means: well-formed XML 1.0 in UTF-8 (a declaration naming another
// encoding is an error), only the predefined entities and character
// references (no DTD with an internal subset or an external identifier, no
// entity declarations, no undefined entities), no external entity is ever
// loaded. Everything before the first start element is skipped, and nothing
// after the first element's end tag is read. Optionally, elements may nest
// only so deep: a deeper start tag ends the pass with an error before it
// reaches the events.
//
// The text is handed to expat in pieces of a fixed size, so the parser's own
// buffer stays small whatever the text's length (expat would otherwise copy
// the whole text into a buffer it keeps for the next document).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/result/result.h"

namespace velt::xml {

class ElementEvents {
 public:
  virtual ~ElementEvents() = default;
  // `atts` is expat's list: name, value, name, value, ..., nullptr.
  // `inner_begin` is the byte offset just after the start tag.
  virtual void on_start(const char* name, const char** atts, size_t inner_begin) = 0;
  // `inner_end` is the byte offset where the end tag starts; for an
  // empty-element tag (<a/>) it is where that tag starts, before inner_begin.
  virtual void on_end(size_t inner_end) = 0;
  // Decoded character data (CDATA sections included); only delivered when
  // the pass is asked for text.
  virtual void on_text(std::string_view) {}

  // Why the events asked the pass to end; empty while they did not.
  const std::string& stop_reason() const { return stop_reason_; }

 protected:
  // Ends the pass after the event being handled, as an error with this
  // message: for readers that find, part way through, that they must not
  // go on (an answer that would cost more than they may spend).
  void stop_reading(std::string why) {
    if (stop_reason_.empty()) stop_reason_ = std::move(why);
  }

 private:
  std::string stop_reason_;
};

enum class TextEvents { kSkip, kDeliver };

// Runs the pass; succeeds when the first element was read to its end tag. The error for a text that
// ends before any element is "EOF"; otherwise expat's message with line and column, or the rule
// that was broken. `max_depth` is the deepest level an element may stand at (the first element is
// level 1); zero allows any depth.
Result<void> parse_first_element(std::string_view text, ElementEvents& events,
                                 TextEvents text_events = TextEvents::kSkip, size_t max_depth = 0);

// The error of a pass that met an element deeper than `max_depth`.
std::string too_deep_error(size_t max_depth);

}  // namespace velt::xml
