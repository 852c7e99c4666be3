// Drives the demo ERP exactly as the server does: dlopen the library, take
// its entry table, create instances, look names up and invoke them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velt_component.h"
#include "velt_operations.h"

namespace demo_erp_test {

namespace ops = velt::ops;

using Row = std::map<std::string, std::string>;

struct CallResult {
  velt_hresult status = VELT_S_OK;
  std::optional<std::string> text;  // a text answer; nullopt for an empty one
  std::optional<std::string> source;
  std::optional<std::string> description;

  bool ok() const { return status == VELT_S_OK; }
  // The rows of an XML answer; fails the test when the answer is not one.
  std::vector<Row> rows() const;
};

// The loaded component, shared by the whole test process.
const velt_component& component();

class ErpInstance {
 public:
  ErpInstance();
  ErpInstance(const ErpInstance&) = delete;
  ErpInstance& operator=(const ErpInstance&) = delete;
  ~ErpInstance();

  CallResult call_by_name(const std::string& name, const std::vector<std::string>& args);
  CallResult exec3(const ops::Operation& op, const std::string& param) {
    return call_by_name("exec3", {std::string(op.clase), std::string(op.method), param});
  }
  // setActivexParams with a company folder and a user; true when bound.
  bool bind(const std::string& folder, const std::string& numuser);

 private:
  velt_instance* instance_ = nullptr;
};

}  // namespace demo_erp_test
