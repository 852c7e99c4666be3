// Media types by file extension, from the system's table (/etc/mime.types,
// installed by the media-types package, or the types registered in Windows):
// one line per type, "type ext1 ext2 ...", and '#' starts a comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velt::mime {

class MediaTypes {
 public:
  MediaTypes() = default;  // knows no extension
  // Reads a table in the format of /etc/mime.types. When an extension is
  // listed twice, the later line wins.
  explicit MediaTypes(std::string_view table_text);
  // nullopt when the file cannot be read.
  static std::optional<MediaTypes> from_file(const std::string& path);

  // The process-wide table, the system's, read on first use (once, also
  // when several threads ask at the same time). Empty when the system has
  // none.
  static const MediaTypes& standard();

  // The type for an extension given with or without its leading dot; the
  // extension matches without regard to ASCII case. Empty when unknown.
  std::string for_extension(std::string_view extension) const;
  // The type for the extension of a path's last element (from its last '.'
  // to the end); empty when it has none or it is unknown.
  std::string for_path(std::string_view path) const;

  size_t size() const { return types_.size(); }

 private:
  std::unordered_map<std::string, std::string> types_;  // lower-case extension -> type
};

// The extension of a path's last element, from its last '.' (included) to
// the end; empty when the last element has no '.'.
std::string_view extension(std::string_view path);

// MediaTypes::standard().for_path(path).
std::string type_for_path(std::string_view path);

}  // namespace velt::mime
