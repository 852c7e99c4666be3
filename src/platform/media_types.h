// The system's table of media types by file extension, as text in the format
// of /etc/mime.types: one line per type, "type ext1 ext2 ...", '#' starts a
// comment. Linux reads that file (the media-types package); Windows writes
// the same lines from the "Content Type" values of the extension keys in
// HKEY_CLASSES_ROOT, where programs register their types.
#pragma once

#include <optional>
#include <string>

namespace velt::platform {

// nullopt when the system has no table.
std::optional<std::string> system_media_types();

}  // namespace velt::platform
