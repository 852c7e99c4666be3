// The query record of every list operation: three texts from the query keys
// "q", "limit" and "offset" (never from a body), sent to the component as
// <Search><Q/><Limit/><Offset/></Search>.
#pragma once

#include <string>
#include <string_view>

#include "pkg/record/record.h"

namespace velt::kit {

struct Search {
  std::string Q;
  std::string Limit;
  std::string Offset;
};
VELT_RECORD(Search, VELT_F(Q, "q"), VELT_F(Limit, "limit"), VELT_F(Offset, "offset"));

}  // namespace velt::kit
