/*
 * Gives the contract tests their base: the component registry parsed from the scripted component's
 * text for the demo ERP library, a per-test root copied from a template tree, a login helper that
 * keeps the returned token, and a helper that extracts the body's "result". prepare_root sets
 * root_copy_ and returns it, so anything reading the root depends on it having run first.
 */
#include "contract/contract_fixture.h"

#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>

namespace velt::testing {

namespace fs = std::filesystem;

// The library path comes from the build-time macro, so the registry names the same built component
// in every test.
platform::Registry ContractFixture::component_registry() const {
  return platform::Registry::parse(ScriptedComponent::registry_text(VELT_DEMO_ERP_LIBRARY));
}

std::string ContractFixture::prepare_root() {
  // Each test works on its own copy of the demo companies, made once per run
  // by the demo data command.
  const char* tmpl = std::getenv("VELT_DEMO_TEMPLATE");
  // Without the template there is nothing to copy, so the test fails here instead of running
  // against an empty root.
  if (tmpl == nullptr) throw std::runtime_error("VELT_DEMO_TEMPLATE is not set");
  root_copy_ = scripted_.folder() + "/demo";
  // No overwrite option is given, so std::filesystem::copy throws if a file already exists at the
  // destination.
  fs::copy(tmpl, root_copy_, fs::copy_options::recursive);
  return root_copy_;
}

void ContractFixture::TearDown() {
  RouteFixture::TearDown();
}

std::string ContractFixture::log_in_as(const std::string& company, const std::string& numuser,
                                       const std::string& password, const std::string& numalm) {
  const Reply r = post("/api/v4/auth/login", R"({"numuser":")" + numuser + R"(","password":")" +
                                                 password + R"(","folder":")" + company +
                                                 R"(","numalm":")" + numalm + R"("})");
  // A refused login only records a failure here and the method carries on, so the parse below
  // still runs on the error body.
  EXPECT_EQ(r.status, 201) << r.body;
  const boost::json::value v = boost::json::parse(r.body);
  const auto* result = v.as_object().if_contains("result");
  // A reply without an object "result" yields an empty token, and nothing is remembered.
  if (result == nullptr || !result->is_object()) return {};
  // at and as_string throw if "result" lacks a string "token".
  const std::string token(result->as_object().at("token").as_string());
  remember_token(token);
  return token;
}

// Returns "result" re-serialized as compact JSON text for callers to parse again; a present but
// null "result" passes the check and comes back as "null".
std::string ContractFixture::Result(const Reply& reply) {
  const boost::json::value v = boost::json::parse(reply.body);
  const auto* result = v.as_object().if_contains("result");
  EXPECT_NE(result, nullptr) << reply.body;
  return result != nullptr ? boost::json::serialize(*result) : std::string();
}

}  // namespace velt::testing
