// The loyalty service stand-in: a SOAP 1.1 web service with the operations
// a pharmacy's point of sale uses (service login, cards and patients,
// promotions, bonus lists, sale registration, the special promotions list).
#pragma once

#include <map>
#include <string>

#include "component_support/xml_read.h"
#include "http_listener.h"
#include "loyalty_store.h"
#include "xml.h"

namespace demo_peers {

// Paths the service answers on: the test deployment's and the production's.
inline constexpr const char* kTestEndpointPath = "/nadro_pruebas/WSRerirovedodezeve.asmx";
inline constexpr const char* kProductionEndpointPath = "/WSRerirovedodEzeve.asmx";
inline constexpr const char* kDefaultServiceNamespace = "http://tempuri.org/";

class LoyaltyService {
 public:
  LoyaltyService(LoyaltyStore& store, std::string service_namespace);

  PeerResponse Handle(const PeerRequest& request);

 private:
  using Operation = std::string (LoyaltyService::*)(const component_support::XmlElement&);

  // Each operation gives the content of its result element.
  std::string Login(const component_support::XmlElement& op);
  std::string GetPromocionesEspeciales(const component_support::XmlElement& op);
  std::string GetInfoCard(const component_support::XmlElement& op);
  std::string ActivateCardUser(const component_support::XmlElement& op);
  std::string UpdatePatient(const component_support::XmlElement& op);
  std::string GetInfoPatient(const component_support::XmlElement& op);
  std::string GetStatementPatientProducts(const component_support::XmlElement& op);
  std::string GetBonusProductList(const component_support::XmlElement& op);
  std::string GetInfoPromocionProduct(const component_support::XmlElement& op);
  std::string CreateSalesFolioReceta(const component_support::XmlElement& op);

  // The user of a service session; null when the id is unknown.
  const ServiceUser* session_user(const std::string& id) const;

  LoyaltyStore& store_;
  std::string namespace_;
  std::map<std::string, Operation> operations_;
  // Service sessions live in memory: a restart of the service ends them all,
  // as with the real one, and the point of sale logs in again.
  std::map<std::string, ServiceUser> sessions_;
};

}  // namespace demo_peers
