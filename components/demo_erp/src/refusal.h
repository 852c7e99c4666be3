// A business refusal: the ERP declines a request for a reason the client can
// act on. It travels back through the component ABI as an exception whose
// source is the Spanish message shown to the user.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace demo_erp {

class Refusal : public std::runtime_error {
 public:
  // The server shows the source text only up to its first comma, so commas
  // are taken out here rather than trusted to every call site (messages may
  // quote client text).
  explicit Refusal(std::string_view message, std::string description = {})
      : std::runtime_error(without_commas(message)), description_(std::move(description)) {}

  const std::string& description() const { return description_; }

 private:
  static std::string without_commas(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c == ',') c = ' ';
    }
    return out;
  }

  std::string description_;
};

}  // namespace demo_erp
