// RFC 3339 date-time texts ("2024-02-29T13:45:00.25-06:00") as the ABI's velt_date.
#pragma once

#include <optional>
#include <string_view>

#include "velt_component.h"

namespace velt::scripted {

// The instant and the offset it was written with; nullopt for anything else than a full
// date-time with seconds and an offset ("Z" or "±HH:MM").
std::optional<velt_date> parse_rfc3339(std::string_view text);

}  // namespace velt::scripted
