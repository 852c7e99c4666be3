/*
 * Escapes text for XML byte by byte, so multi-byte UTF-8 sequences pass through unchanged; the
 * output reserve is a lower bound, since every input byte yields at least one output byte.
 */
#include "component_support/xml_escape.h"

namespace component_support {

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Attribute value normalisation would turn these into blanks.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // The cast to unsigned char keeps bytes of 0x80 and above (UTF-8 lead and continuation
        // bytes) out of this branch even where char is signed; only bytes 0x00 to 0x1F get the
        // replacement.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace component_support
