// The one JSON envelope of every API answer: {"result":...,"error":...}.
// "errobj" would follow an error that carries extra data; no error of this
// system does, so it never appears.
#pragma once

#include <string>
#include <string_view>

#include "pkg/json/value.h"

namespace velt::apiresp {

constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// A success envelope around the result.
std::string ok(const Value& result);
// A failure envelope whose "error" is the message.
std::string Error(std::string_view message);

}  // namespace velt::apiresp
