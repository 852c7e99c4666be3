// SOAP requests to the demo loyalty service the way the server writes them,
// and the parts of the answers that the server reads.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <vector>

namespace demo_peers_test {

inline constexpr const char* kServiceNamespace = "http://tempuri.org/";
inline constexpr const char* kEndpointPath = "/nadro_pruebas/WSRerirovedodezeve.asmx";

// The pharmacy's credentials at the service, as the demo ERP holds them.
inline constexpr const char* kUser = "demo.farmacia";
inline constexpr const char* kPassword = "Cambiar-Esta-Clave";

struct SoapAnswer {
  int status = 0;
  std::string body;
  boost::property_tree::ptree result;  // the operation's result element
  std::string fault;                   // the fault's text, for a SOAP fault
};

// <name>value</name>, the value written as given (already markup).
std::string Field(const std::string& name, const std::string& value);

// The envelope the server sends: no XML declaration, indented by one space
// per level, the operation element in the service namespace.
std::string soap_envelope(const std::string& operation, const std::string& fields,
                          const std::string& ns = kServiceNamespace);

// Posts an operation with SOAPAction = namespace + operation, unless
// `soap_action` is given.
SoapAnswer call_soap(unsigned short port, const std::string& operation, const std::string& fields,
                     const std::string* soap_action = nullptr);
SoapAnswer call_soap_raw(unsigned short port, const std::string& soap_action,
                         const std::string& body, const std::string& method = "POST",
                         const std::string& path = kEndpointPath);

// The names of an element's children, in document order.
std::vector<std::string> child_names(const boost::property_tree::ptree& element);
// The text of a child; "<absent>" when there is no such child.
std::string Text(const boost::property_tree::ptree& element, const std::string& path);

// A new service session of the demo pharmacy.
std::string login_session(unsigned short port);

}  // namespace demo_peers_test
