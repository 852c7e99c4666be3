#include "pkg/xml/strict_parser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/ascii.h"
#include "platform/crypto.h"

namespace velt::xml {

namespace {

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// The salt of expat's attribute-name hashing, secret per thread: expat's
// own would read the system's entropy again for every document.
unsigned long thread_hash_salt() {
  thread_local const unsigned long salt = [] {
    unsigned long value = 0;
    if (!platform::random_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value)) {
      value = 0;  // expat then makes one itself
    }
    return value;
  }();
  return salt;
}

// Each thread keeps one parser and resets it for the next document: an
// answer of a few kilobytes costs about as much to set a parser up for as
// to read. A pass started inside another pass's events gets a parser of its
// own. A parser that read a large document is not kept: a reset keeps the
// blocks of its name pools, which grow with the document's distinct names,
// and each thread would hold on to the most it ever read.
class ParserLease {
 public:
  static constexpr size_t kKeptUpTo = 64 * 1024;

  // The document about to be read decides whether the parser is kept.
  void reading(size_t bytes) { keep_ = bytes <= kKeptUpTo; }

  ParserLease() {
    ParserPtr& kept = kept_parser();
    if (kept && XML_ParserReset(kept.get(), "UTF-8")) {
      parser_ = std::move(kept);
    } else {
      kept.reset();
      parser_.reset(XML_ParserCreate("UTF-8"));
    }
    if (parser_ && thread_hash_salt() != 0) XML_SetHashSalt(parser_.get(), thread_hash_salt());
  }
  ~ParserLease() {
    ParserPtr& kept = kept_parser();
    if (!kept && keep_) kept = std::move(parser_);
  }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;

  XML_Parser get() const { return parser_.get(); }
  explicit operator bool() const { return parser_ != nullptr; }

 private:
  static ParserPtr& kept_parser() {
    thread_local ParserPtr kept;
    return kept;
  }
  ParserPtr parser_;
  bool keep_ = true;
};

// How much of the text expat is given at a time.
constexpr size_t kPiece = 64 * 1024;

class Pass {
 public:
  Pass(ElementEvents& events, TextEvents text_events, size_t max_depth)
      : events_(events), max_depth_(max_depth) {
    if (!parser_) return;
    XML_Parser p = parser_.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Pass::start, &Pass::end);
    if (text_events == TextEvents::kDeliver) XML_SetCharacterDataHandler(p, &Pass::chars);
    XML_SetXmlDeclHandler(p, &Pass::xml_decl);
    XML_SetStartDoctypeDeclHandler(p, &Pass::doctype);
    XML_SetEntityDeclHandler(p, &Pass::entity_decl);
    XML_SetSkippedEntityHandler(p, &Pass::skipped_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  }

  Result<void> run(std::string_view text) {
    if (!parser_) return make_error(ErrorKind::kSystem, "out of memory");
    if (text.size() > static_cast<size_t>(INT_MAX)) return make_error("document too large");
    parser_.reading(text.size());
    XML_Parser p = parser_.get();
    XML_Status status = XML_STATUS_OK;
    size_t at = 0;
    do {
      const size_t piece = std::min(kPiece, text.size() - at);
      const bool last = at + piece == text.size();
      status = XML_Parse(p, text.data() + at, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
      at += piece;
    } while (status == XML_STATUS_OK && at < text.size());
    if (finished_) return {};
    if (!rule_broken_.empty()) return make_error(rule_broken_);
    const XML_Error code = XML_GetErrorCode(p);
    if (status == XML_STATUS_OK || (code == XML_ERROR_NO_ELEMENTS && !seen_element_)) {
      return make_error("EOF");
    }
    return make_error(std::string(XML_ErrorString(code)) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                      std::to_string(XML_GetCurrentColumnNumber(p) + 1));
  }

 private:
  static Pass& self(void* data) { return *static_cast<Pass*>(data); }

  size_t event_begin() const { return static_cast<size_t>(XML_GetCurrentByteIndex(parser_.get())); }

  // Ends the pass when the events asked for it.
  bool stop_if_asked() {
    if (events_.stop_reason().empty()) return false;
    refuse(events_.stop_reason());
    return true;
  }

  void refuse(std::string why) {
    if (rule_broken_.empty()) rule_broken_ = std::move(why);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** atts) {
    Pass& s = self(data);
    s.seen_element_ = true;
    if (s.max_depth_ != 0 && s.depth_ >= s.max_depth_) {
      // Refused before it is started: whoever builds on the events never
      // holds more levels than allowed.
      s.refuse(too_deep_error(s.max_depth_));
      return;
    }
    ++s.depth_;
    const size_t begin =
        s.event_begin() + static_cast<size_t>(XML_GetCurrentByteCount(s.parser_.get()));
    s.events_.on_start(name, atts, begin);
    s.stop_if_asked();
  }

  static void XMLCALL end(void* data, const XML_Char*) {
    Pass& s = self(data);
    // Expat still reports the end of an empty element whose start was
    // refused; that element never began for the events.
    if (!s.rule_broken_.empty()) return;
    s.events_.on_end(s.event_begin());
    if (s.stop_if_asked()) return;
    if (--s.depth_ == 0) {
      // The first element is whole: whatever follows it is not ours to read.
      s.finished_ = true;
      XML_StopParser(s.parser_.get(), XML_FALSE);
    }
  }

  static void XMLCALL chars(void* data, const XML_Char* s, int len) {
    if (!self(data).rule_broken_.empty()) return;
    self(data).events_.on_text(std::string_view(s, static_cast<size_t>(len)));
    self(data).stop_if_asked();
  }

  static void XMLCALL xml_decl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding && !ascii::equal_fold(encoding, "UTF-8")) {
      self(data).refuse(std::string("encoding \"") + encoding +
                        "\" declared: only UTF-8 is accepted");
    }
  }

  static void XMLCALL doctype(void* data, const XML_Char*, const XML_Char* sysid,
                              const XML_Char* pubid, int has_internal_subset) {
    // A DTD could declare entities, default attributes or pull in outside
    // text; none of that belongs in the answers this reader is for.
    if (sysid || pubid || has_internal_subset) {
      self(data).refuse("document type declarations with a subset are not accepted");
    }
  }

  static void XMLCALL entity_decl(void* data, const XML_Char*, int, const XML_Char*, int,
                                  const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {
    self(data).refuse("entity declarations are not accepted");
  }

  static void XMLCALL skipped_entity(void* data, const XML_Char* name, int) {
    self(data).refuse(std::string("undefined entity &") + name + ";");
  }

  ParserLease parser_;
  ElementEvents& events_;
  const size_t max_depth_;
  size_t depth_ = 0;
  bool seen_element_ = false;
  bool finished_ = false;
  std::string rule_broken_;
};

}  // namespace

Result<void> parse_first_element(std::string_view text, ElementEvents& events,
                                 TextEvents text_events, size_t max_depth) {
  Pass pass(events, text_events, max_depth);
  return pass.run(text);
}

std::string too_deep_error(size_t max_depth) {
  return "elements nested deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace velt::xml
