// velt-openapi: writes the API's description, generated from the same route
// table the server builds, to standard output.
#include <cstdio>
#include <exception>
#include <string>

#include "assembly/openapi.h"
#include "assembly/routes.h"

int main() {
  try {
    const std::string text = velt::http::describe_api(*velt::http::InitRoutes());
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velt-openapi: %s\n", e.what());
    return 1;
  }
}
