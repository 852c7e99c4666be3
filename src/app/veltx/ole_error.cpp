/*
 * Turns component failures into text: exception_text keeps the source before its first comma,
 * trimmed; platform_error_text strips trailing line breaks from the platform message and appends
 * the description.
 */
#include "app/veltx/ole_error.h"

#include <string_view>

#include "platform/component_loader.h"

namespace velt::veltx {

std::string exception_text(const char* source) {
  std::string_view s = source != nullptr ? std::string_view(source) : std::string_view("<nil>");
  s = s.substr(0, s.find(','));
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  // A source that is empty or all whitespace before the comma gives an empty text.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

std::string platform_error_text(velt_hresult hr, const std::string* description) {
  std::string text = platform::hresult_message(hr);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (description != nullptr) text += " (" + *description + ")";
  return text;
}

}  // namespace velt::veltx
