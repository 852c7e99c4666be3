// A decoded XML element tree, read strictly (see strict_parser.h) from the
// first element of a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velt::xml {

// A qualified name split at its colon. Namespaces are not resolved: callers
// match on local names, whatever prefix an answer chooses.
struct Name {
  std::string prefix;  // empty when the name has none
  std::string local;
};

// "soap:Body" -> {"soap", "Body"}. A name with no colon, more than one, or an
// empty side is all local.
Name split_name(std::string_view qualified);
// The local part alone, without copying: "soap:Body" -> "Body".
std::string_view local_part(std::string_view qualified);

struct Attr {
  Name name;
  std::string value;  // decoded
};

struct Node {
  Name name;
  std::vector<Attr> attrs;  // in document order
  // The raw inner XML exactly as it stands in the input: entity references
  // and CDATA sections undecoded, child markup included.
  std::string content;
  // Decoded character data directly inside this element (not its children's).
  std::string text;
  std::vector<Node> children;  // in document order
  // False when the text broke off inside this element: its content is then
  // empty and only the children it completed are whole.
  bool complete = true;
};

struct Document {
  Node root;
  bool has_root = false;  // an element was started at all
  std::string error;      // empty on success

  bool ok() const { return error.empty(); }
};

// Reads the first element of `text`. On an error the tree keeps what was read
// before it (elements still open are marked incomplete) and `error` holds the
// reader's message ("EOF" for a text without any element).
Document parse(std::string_view text);

}  // namespace velt::xml
