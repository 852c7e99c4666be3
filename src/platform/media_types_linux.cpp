/*
 * Reads /etc/mime.types whole and unchanged; nullopt when it cannot be opened or a read fails part
 * way.
 */
#include <fstream>
#include <sstream>

#include "platform/media_types.h"

namespace velt::platform {

std::optional<std::string> system_media_types() {
  std::ifstream in("/etc/mime.types", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace velt::platform
