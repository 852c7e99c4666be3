// The login routes against the demo ERP.
#include <gtest/gtest.h>

#include "contract/contract_fixture.h"

namespace velt::testing {
namespace {

class AuthContract : public ContractFixture {};

TEST_F(AuthContract, CompaniesLoginVerifySupervisorAndLogout) {
  const Reply empresas = get("/api/v4/auth/empresas");
  EXPECT_EQ(empresas.status, 200);
  EXPECT_NE(empresas.body.find(R"("nombre":"FERRETERIA LA TUERCA FELIZ")"), std::string::npos)
      << empresas.body;
  EXPECT_NE(empresas.body.find(R"("almacenes":[{"numalm":"1")"), std::string::npos);

  const Reply pruebas = get("/api/v4/auth/pruebas");
  EXPECT_EQ(pruebas.status, 200) << pruebas.body;
  const Reply fallar = get("/api/v4/auth/fallar");
  EXPECT_EQ(fallar.status, 400) << fallar.body;

  const std::string token = log_in_as("FERRETERIA");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(get("/api/v4/auth/verify", token).body, R"({"result":"OK","error":null})");
  const Reply permisos =
      post("/api/v4/auth/permisos", R"({"numuser":"1","password":"Super-1234"})", token);
  EXPECT_EQ(permisos.status, 201) << permisos.body;
  const Reply refused =
      post("/api/v4/auth/permisos", R"({"numuser":"1","password":"mala"})", token);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(get("/api/v4/auth/logout", token).body, R"({"result":true,"error":null})");
  EXPECT_EQ(get("/api/v4/auth/verify", token).status, 401);
}

TEST_F(AuthContract, AWrongPasswordIsRefusedWithTheErpsText) {
  const Reply r = post("/api/v4/auth/login",
                       R"({"numuser":"1","password":"mala","folder":"FERRETERIA","numalm":"1"})");
  EXPECT_EQ(r.status, 400) << r.body;
}

TEST_F(AuthContract, ThePharmacyCarriesTheLoyaltyModule) {
  const std::string farmacia = log_in_as("FARMACIA");
  const std::string ferreteria = log_in_as("FERRETERIA");
  // Without a reachable loyalty service the call itself fails, but the
  // module check lets the pharmacy through and refuses the hardware store.
  EXPECT_NE(get("/api/v4/especiales/cso/Login", farmacia).status, 401);
  const Reply refused = get("/api/v4/especiales/cso/Login", ferreteria);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"result":null,"error":"No es posible el acceso a este Módulo."})");
}

}  // namespace
}  // namespace velt::testing
