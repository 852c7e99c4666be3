// velt-demo-data ROOT [--articles N]: creates the demo companies under ROOT.
// Companies that already exist are left alone, so the command is safe to run
// again. The data come from fixed seeds and are the same on every run.
#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "demo_company.h"

namespace {

int Usage() {
  std::cerr << "usage: velt-demo-data ROOT [--articles N]\n"
               "  ROOT        folder that holds the company folders (created if missing)\n"
               "  --articles  articles of the hardware store (default 400)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return Usage();
  demo_erp::DemoOptions options;
  if (argc == 4) {
    if (std::strcmp(argv[2], "--articles") != 0) return Usage();
    std::string_view text = argv[3];
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), options.hardware_articles);
    if (error != std::errc() || end != text.data() + text.size() || options.hardware_articles < 1) {
      return Usage();
    }
  }
  try {
    for (const auto& outcome : demo_erp::CreateDemoCompanies(argv[1], options)) {
      std::cout << (outcome.created ? "created     " : "left alone  ") << outcome.folder << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "velt-demo-data: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
