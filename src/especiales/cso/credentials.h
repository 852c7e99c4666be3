// The loyalty credentials of a company, as the backend component reports them.
#pragma once

#include <optional>
#include <string>

#include "app/veltx/instance.h"

namespace velt::cso {

struct CompanyCredentials {
  std::string nadrourlws;  // endpoint selector: "1" test, "2" production
  std::string nadrousr;
  std::string nadropsw;
  std::string idcadena;
  std::string idsucursal;
};

// Asks the company bound to the instance for its loyalty module: nullopt when
// it has none ("BAD"). A failed call, an answer without rows, or a row that
// lacks one of the keys or holds it as anything but a text throws
// std::runtime_error; the message names the key, never a value.
std::optional<CompanyCredentials> read_company_credentials(const veltx::Instance& instance);

}  // namespace velt::cso
