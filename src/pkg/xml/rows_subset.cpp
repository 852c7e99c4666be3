#include "pkg/xml/rows_subset.h"

#include <cstdint>

#include "pkg/text/unicode.h"
#include "pkg/xml/text_format.h"
#include "platform/ascii.h"

namespace velt::xml {

namespace {

// Where the reader leaves the subset. Thrown nowhere: every step returns
// false and the reader unwinds to kOutside.
constexpr bool kOutside = false;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The declarations the subset knows, byte for byte but for the quotes and
// the letter case of the encoding's name.
bool skip_declaration(std::string_view& s) {
  constexpr std::string_view kOpen = "<?xml version=";
  if (!s.starts_with(kOpen)) return true;  // none: the caller goes on
  s.remove_prefix(kOpen.size());
  const auto quoted = [&s](std::string_view word, bool fold) {
    if (s.size() < word.size() + 2 || (s[0] != '"' && s[0] != '\'')) return false;
    const std::string_view inside = s.substr(1, word.size());
    if (s[word.size() + 1] != s[0]) return false;
    if (fold ? !ascii::equal_fold(inside, word) : inside != word) return false;
    s.remove_prefix(word.size() + 2);
    return true;
  };
  if (!quoted("1.0", false)) return kOutside;
  constexpr std::string_view kEncoding = " encoding=";
  if (s.starts_with(kEncoding)) {
    s.remove_prefix(kEncoding.size());
    if (!quoted("UTF-8", true)) return kOutside;
  }
  if (!s.starts_with("?>")) return kOutside;
  s.remove_prefix(2);
  return true;
}

class Reader {
 public:
  Reader(std::string_view text, RowEvents& events) : s_(text), events_(events) {}

  bool read() {
    if (!skip_declaration(s_)) return kOutside;
    skip_spaces();
    if (!take('<')) return kOutside;
    std::string_view root;
    bool empty = false;
    if (!tag(root, empty)) return kOutside;
    if (empty) return true;
    for (;;) {
      skip_spaces();
      if (!take('<')) return kOutside;
      if (take('/')) return end_tag(root);
      std::string_view row;
      if (!tag(row, empty)) return kOutside;
      if (!empty) {
        skip_spaces();
        if (!take('<') || !take('/') || !end_tag(row)) return kOutside;
      }
      report_row();
    }
  }

 private:
  struct Attribute {
    std::string_view name;
    size_t begin;  // in the text, or in decoded_ when `decoded`
    size_t size;
    bool decoded;
  };

  bool take(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool skip_spaces() {
    size_t n = 0;
    while (n < s_.size() && is_space(s_[n])) ++n;
    s_.remove_prefix(n);
    return n > 0;
  }
  bool name(std::string_view& out) {
    if (s_.empty() || !is_name_start(s_[0])) return kOutside;
    size_t n = 1;
    while (n < s_.size() && is_name_char(s_[n])) ++n;
    // A name going on in letters beyond ASCII is expat's to read.
    if (n < s_.size() && static_cast<unsigned char>(s_[n]) >= 0x80) return kOutside;
    out = s_.substr(0, n);
    s_.remove_prefix(n);
    return true;
  }

  // After "<": the name, the attributes and ">" or "/>".
  bool tag(std::string_view& element, bool& empty) {
    if (!name(element)) return kOutside;
    attributes_.clear();
    decoded_.clear();
    for (;;) {
      const bool spaced = skip_spaces();
      if (take('>')) {
        empty = false;
        return true;
      }
      if (take('/')) {
        empty = true;
        return take('>');
      }
      if (!spaced || !attribute()) return kOutside;
    }
  }

  bool attribute() {
    Attribute a{};
    if (!name(a.name)) return kOutside;
    for (const Attribute& earlier : attributes_) {
      if (earlier.name == a.name) return kOutside;  // expat's error to give
    }
    skip_spaces();
    if (!take('=')) return kOutside;
    skip_spaces();
    if (s_.empty() || (s_[0] != '"' && s_[0] != '\'')) return kOutside;
    const char quote = s_[0];
    s_.remove_prefix(1);
    if (!value(quote, a)) return kOutside;
    attributes_.push_back(a);
    return true;
  }

  // The value up to its closing quote, decoded into decoded_ once it needs
  // any change, else left where it stands in the text.
  bool value(char quote, Attribute& a) {
    const char* const start = s_.data();
    size_t n = 0;
    while (n < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[n]);
      if (c == static_cast<unsigned char>(quote)) break;
      if (c == '&' || c == '\t' || c == '\n' || c == '\r') return decoded_value(quote, a, n);
      if (c == '<' || c < 0x20) return kOutside;
      if (c < 0x80) {
        ++n;
      } else if (const size_t len = utf8_length(n)) {
        n += len;
      } else {
        return kOutside;
      }
    }
    if (n == s_.size()) return kOutside;
    a.begin = static_cast<size_t>(start - text_start());
    a.size = n;
    a.decoded = false;
    s_.remove_prefix(n + 1);
    return true;
  }

  bool decoded_value(char quote, Attribute& a, size_t plain) {
    a.begin = decoded_.size();
    a.decoded = true;
    decoded_.append(s_.data(), plain);
    s_.remove_prefix(plain);
    while (!s_.empty()) {
      const auto c = static_cast<unsigned char>(s_[0]);
      if (c == static_cast<unsigned char>(quote)) {
        s_.remove_prefix(1);
        a.size = decoded_.size() - a.begin;
        return true;
      }
      if (c == '&') {
        if (!reference()) return kOutside;
      } else if (c == '\t' || c == '\n') {
        decoded_ += ' ';
        s_.remove_prefix(1);
      } else if (c == '\r') {
        decoded_ += ' ';
        s_.remove_prefix(s_.size() > 1 && s_[1] == '\n' ? 2 : 1);
      } else if (c == '<' || c < 0x20) {
        return kOutside;
      } else if (c < 0x80) {
        decoded_ += static_cast<char>(c);
        s_.remove_prefix(1);
      } else if (const size_t len = utf8_length(0)) {
        decoded_.append(s_.data(), len);
        s_.remove_prefix(len);
      } else {
        return kOutside;
      }
    }
    return kOutside;
  }

  // After "&": one of the five entities or a character reference.
  bool reference() {
    static constexpr struct {
      std::string_view text;
      char is;
    } kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& e : kEntities) {
      if (s_.starts_with(e.text)) {
        decoded_ += e.is;
        s_.remove_prefix(e.text.size());
        return true;
      }
    }
    if (!s_.starts_with("&#")) return kOutside;
    size_t n = 2;
    const bool hex = n < s_.size() && s_[n] == 'x';
    if (hex) ++n;
    uint32_t cp = 0;
    size_t digits = 0;
    for (; n < s_.size() && s_[n] != ';'; ++n, ++digits) {
      const char d = s_[n];
      uint32_t v;
      if (d >= '0' && d <= '9') {
        v = static_cast<uint32_t>(d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        v = static_cast<uint32_t>(d - 'a' + 10);
      } else if (hex && d >= 'A' && d <= 'F') {
        v = static_cast<uint32_t>(d - 'A' + 10);
      } else {
        return kOutside;
      }
      if (digits >= 8) return kOutside;  // past any code point
      cp = cp * (hex ? 16 : 10) + v;
    }
    if (digits == 0 || n == s_.size() || !is_xml_char(cp)) return kOutside;
    text::append_utf8(decoded_, cp);
    s_.remove_prefix(n + 1);
    return true;
  }

  // The length of the well-formed UTF-8 sequence of an XML character at
  // s_[at] (a byte of 0x80 or more); 0 when it is none.
  // The length of the XML character whose UTF-8 starts at `at`, 0 when no
  // well-formed one does.
  size_t utf8_length(size_t at) const {
    const text::Utf8Sequence sequence = text::decode_utf8(s_.substr(at));
    return is_xml_char(sequence.code_point) ? sequence.length : 0;
  }

  // After "</": the name of the element it closes, optional spaces and ">".
  bool end_tag(std::string_view element) {
    std::string_view closed;
    if (!name(closed) || closed != element) return kOutside;
    skip_spaces();
    return take('>');
  }

  void report_row() {
    views_.clear();
    for (const Attribute& a : attributes_) {
      const std::string_view from = a.decoded ? std::string_view(decoded_) : whole_;
      views_.push_back({a.name, from.substr(a.begin, a.size)});
    }
    events_.on_row(views_);
  }

  const char* text_start() const { return whole_.data(); }

  std::string_view s_;
  const std::string_view whole_ = s_;
  RowEvents& events_;
  std::vector<Attribute> attributes_;
  std::string decoded_;
  std::vector<RowAttribute> views_;
};

}  // namespace

SubsetRead read_rows_subset(std::string_view text, RowEvents& events) {
  Reader reader(text, events);
  return reader.read() ? SubsetRead::kRead : SubsetRead::kOutside;
}

}  // namespace velt::xml
