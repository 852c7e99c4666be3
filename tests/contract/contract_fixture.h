// The contract suite: the server's real routes, in-process, against the demo
// ERP component loaded through the component ABI, so that a record the server
// sends and a shape the ERP answers cannot drift apart unnoticed.
#pragma once

#include <memory>
#include <string>

#include "support/route_fixture.h"

namespace velt::testing {

class ContractFixture : public RouteFixture {
 protected:
  platform::Registry component_registry() const override;
  std::string prepare_root() override;
  void TearDown() override;

  // Logs in through POST /api/v4/auth/login (companies FERRETERIA and
  // FARMACIA; the demo users and passwords are in the demo ERP's DEMO.md)
  // and returns the token; fails the test when the login is refused.
  std::string log_in_as(const std::string& company, const std::string& numuser = "1",
                        const std::string& password = "Super-1234",
                        const std::string& numalm = "1");
  // The body's "result", parsed; fails the test when the answer has none.
  static std::string Result(const Reply& reply);

 private:
  std::string root_copy_;
};

}  // namespace velt::testing
