// velt-demo-data ROOT [--articles N] [--cloud-url URL]: creates the demo
// companies under ROOT. Companies that already exist are left alone (only an
// explicit --cloud-url is written into them), so the command is safe to run
// again. The data come from fixed seeds and are the same on every run.
#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "demo_company.h"

namespace {

int usage() {
  std::cerr << "usage: velt-demo-data ROOT [--articles N] [--cloud-url URL]\n"
               "  ROOT         folder that holds the company folders (created if missing)\n"
               "  --articles   articles of the hardware store (default 400)\n"
               "  --cloud-url  base address of the cloud query service (default "
            << demo_erp::kDefaultCloudUrl
            << "; empty: none);\n"
               "               given, it is also written into companies that already exist\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) return usage();
  demo_erp::DemoOptions options;
  for (int i = 2; i < argc; i += 2) {
    std::string_view text = argv[i + 1];
    if (std::strcmp(argv[i], "--articles") == 0) {
      auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.hardware_articles);
      if (error != std::errc() || end != text.data() + text.size() ||
          options.hardware_articles < 1) {
        return usage();
      }
    } else if (std::strcmp(argv[i], "--cloud-url") == 0) {
      options.cloud_url = text;
      options.update_cloud_url = true;
    } else {
      return usage();
    }
  }
  try {
    for (const auto& outcome : demo_erp::create_demo_companies(argv[1], options)) {
      std::cout << (outcome.created ? "created     " : "left alone  ") << outcome.folder
                << (outcome.cloud_url_updated ? " (cloud address updated)" : "") << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "velt-demo-data: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
