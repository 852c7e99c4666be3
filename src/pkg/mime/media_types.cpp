/*
 * Builds a map from lower-cased extension to media type out of text in the mime.types layout,
 * taken from a file, from the platform's table or from a caller's string. standard() builds one
 * shared table on its first call, and a function-local static keeps that to a single build.
 * Lookups strip one leading dot, lower-case the key and return an empty string on any miss.
 */
#include "pkg/mime/media_types.h"

#include <fstream>
#include <sstream>

#include "platform/media_types.h"

namespace velt::mime {
namespace {

// Lowers only ASCII A to Z, so UTF-8 bytes pass unchanged, and keys and queries are folded the
// same way.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into its blank-separated words.
template <typename Fn>
void for_each_word(std::string_view line, Fn&& fn) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) fn(line.substr(start, i - start));
  }
}

}  // namespace

MediaTypes::MediaTypes(std::string_view table_text) {
  while (!table_text.empty()) {
    const size_t eol = table_text.find('\n');
    std::string_view line = table_text.substr(0, eol);
    // With no newline left, the rest is the last line and the loop ends; a trailing '\n' leaves an
    // empty view, which ends it too.
    table_text = eol == std::string_view::npos ? std::string_view{} : table_text.substr(eol + 1);
    line = line.substr(0, line.find('#'));
    std::string_view type;
    for_each_word(line, [&](std::string_view word) {
      // The first word is the type and each later word is a key, so "text/html html htm" adds
      // "html" and "htm". A line holding only a type adds nothing.
      if (type.empty()) {
        type = word;
      } else {
        types_[lower(word)] = std::string(type);
      }
    });
  }
}

std::optional<MediaTypes> MediaTypes::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened, or a read that fails, gives nullopt rather than a partial table.
  if (in.bad()) return std::nullopt;
  return MediaTypes(text.str());
}

const MediaTypes& MediaTypes::standard() {
  static const MediaTypes table = [] {
    const std::optional<std::string> text = platform::system_media_types();
    return text ? MediaTypes(*text) : MediaTypes{};
  }();
  return table;
}

std::string MediaTypes::for_extension(std::string_view extension) const {
  // Only one dot is stripped, so "." becomes empty and returns "" before any lookup.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return {};
  auto it = types_.find(lower(extension));
  return it == types_.end() ? std::string{} : it->second;
}

std::string MediaTypes::for_path(std::string_view path) const {
  return for_extension(extension(path));
}

std::string_view extension(std::string_view path) {
  // Scans back from the end and stops at '/', so "a.d/file" gives "" while "x.tar.gz" gives ".gz".
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string type_for_path(std::string_view path) {
  return MediaTypes::standard().for_path(path);
}

}  // namespace velt::mime
