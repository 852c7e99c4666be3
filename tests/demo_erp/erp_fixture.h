// A fresh demo root and an instance bound to one of its companies, as a
// session of the server would hold it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "demo_root.h"
#include "erp_component.h"

namespace demo_erp_test {

class ErpTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = std::make_unique<DemoRoot>(); }

  // An instance bound to a demo company as a user, the supervisor 1 unless
  // another is given.
  std::unique_ptr<ErpInstance> session(const std::string& company,
                                       const std::string& numuser = "1") {
    auto instance = std::make_unique<ErpInstance>();
    EXPECT_TRUE(instance->bind(root_->Company(company), numuser));
    return instance;
  }

  const DemoRoot& root() const { return *root_; }

 private:
  std::unique_ptr<DemoRoot> root_;
};

// Parameter records in the form the server writes them, for user 1 unless
// one is given.
std::string movement_xml(const std::string& tipodoc, const std::string& numalm,
                         const std::string& numart, const std::string& cant,
                         const std::string& costo = "0", const std::string& numuser = "1");
std::string note_xml(const std::string& numalm, const std::string& numart, const std::string& cant,
                     const std::string& precio = "10", const std::string& preciopub = "10",
                     const std::string& numuser = "1");
std::string search_xml(const std::string& q, const std::string& limit, const std::string& offset);

// Stock of an article in one warehouse, as the ERP reports it.
std::string stock_of(ErpInstance& erp, const std::string& numart, const std::string& numalm);

}  // namespace demo_erp_test
