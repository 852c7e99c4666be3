// A decoded XML element tree, read strictly (see strict_parser.h) from the
// first element of a text.
//
// The tree costs memory in proportion to the text it was read from: the
// Document keeps one copy of the text (or none, when the caller lends it),
// and every name, raw inner XML, value and text in its nodes is a view into
// storage the Document owns or borrows. Views stay valid while the Document
// lives, wherever it is moved; a Node copied out of it must not outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velt::xml {

// A qualified name split at its colon. Namespaces are not resolved: callers
// match on local names, whatever prefix an answer chooses.
struct Name {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
};

// "soap:Body" -> {"soap", "Body"}, as views into `qualified`. A name with no
// colon, more than one, or an empty side is all local.
Name split_name(std::string_view qualified);
// The local part alone: "soap:Body" -> "Body".
std::string_view local_part(std::string_view qualified);

struct Attr {
  Name name;
  std::string_view value;  // decoded
};

struct Node {
  Name name;
  std::vector<Attr> attrs;  // in document order
  // The raw inner XML exactly as it stands in the input: entity references
  // and CDATA sections undecoded, child markup included.
  std::string_view content;
  // Decoded character data directly inside this element (not its children's).
  std::string_view text;
  std::vector<Node> children;  // in document order
  // False when the text broke off inside this element: its content is then
  // empty and only the children it completed are whole.
  bool complete = true;
};

// How deep elements may nest unless a reader says otherwise (the first
// element is level 1). Reading, walking and freeing a tree each go as deep as
// it is, so a deeper text is refused instead of read.
inline constexpr size_t kDefaultMaxDepth = 256;

namespace detail {
class TextStore;
}

class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Node root;
  bool has_root = false;    // an element was started at all
  std::string error;        // empty on success
  bool too_costly = false;  // the reading ended at ReadOptions::max_tree_bytes

  bool ok() const { return error.empty(); }

 private:
  friend class TreeBuilder;
  std::unique_ptr<detail::TextStore> store_;  // what the views point into
};

// How a text is read into a tree.
struct ReadOptions {
  size_t max_depth = kDefaultMaxDepth;
  // The most memory the tree may take (its nodes, attributes and the texts
  // kept for them, counted as they are taken); zero: no bound. Reading a
  // text whose tree would take more ends with an error, before it takes it.
  size_t max_tree_bytes = 0;
  // The views point into the caller's text instead of a copy the Document
  // keeps: that text must then outlive the Document and never change.
  bool borrow_text = false;
};

// Reads the first element of `text`. On an error the tree keeps what was read
// before it (elements still open are marked incomplete) and `error` holds the
// reader's message ("EOF" for a text without any element). An element deeper
// than `max_depth`, or a tree past `max_tree_bytes`, is such an error.
Document parse(std::string_view text, const ReadOptions& options);
inline Document parse(std::string_view text, size_t max_depth = kDefaultMaxDepth) {
  return parse(text, ReadOptions{.max_depth = max_depth});
}

// The error of a reading that would take more than `max_tree_bytes`.
std::string too_costly_error(size_t max_tree_bytes);

}  // namespace velt::xml
