// The demo ERP and the server hold to one operation catalog: the demo
// serves every operation the server calls, spelt as the server spells it,
// unless it is listed below with the reason why not, and serves nothing the
// server never calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call.h"
#include "velt_operations.h"

namespace demo_erp_test {
namespace {

namespace ops = velt::ops;

struct NotServed {
  ops::Operation op;
  std::string reason;
};

// Operations the server calls that the demo does not serve, each with why.
// None today.
const std::vector<NotServed>& not_served_by_the_demo() {
  static const std::vector<NotServed> none;
  return none;
}

std::string name_of(const ops::Operation& op) {
  return std::string(op.clase) + "." + std::string(op.method);
}

bool served(const ops::Operation& op) {
  return demo_erp::find_handler(std::string(op.clase), std::string(op.method)) != nullptr;
}

TEST(DemoOperations, EveryOperationOfTheCatalogIsServedOrSaysWhyNot) {
  for (const ops::Operation& op : ops::kAllOperations) {
    SCOPED_TRACE(name_of(op));
    const NotServed* excused = nullptr;
    for (const NotServed& n : not_served_by_the_demo()) {
      if (n.op == op) excused = &n;
    }
    if (excused == nullptr) {
      EXPECT_TRUE(served(op)) << "the server calls it and the demo has no handler";
    } else {
      EXPECT_FALSE(served(op)) << "served, yet listed as not served: " << excused->reason;
      EXPECT_FALSE(excused->reason.empty());
    }
  }
}

TEST(DemoOperations, TheDemoServesOnlyOperationsOfTheCatalog) {
  const std::vector<ops::Operation> served = demo_erp::served_operations();
  EXPECT_FALSE(served.empty());
  for (const ops::Operation& op : served) {
    bool listed = false;
    for (const ops::Operation& known : ops::kAllOperations) listed = listed || known == op;
    EXPECT_TRUE(listed) << name_of(op) << " is served but not in the catalog's list";
  }
}

}  // namespace
}  // namespace demo_erp_test
