/*
 * SOAP 1.1 requests are built as plain strings and sent through http_call, and text/xml answers
 * are parsed with Boost.PropertyTree. call_soap wraps fields in an envelope and picks the
 * SOAPAction. call_soap_raw sends any bytes and unpacks the answer into either a fault text or the
 * operation's result element, which Text and child_names then read. login_session chains these to
 * open a session with the demo pharmacy's credentials.
 */
#include "soap_client.h"

#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <stdexcept>

#include "peers_support.h"

namespace demo_peers_test {

namespace pt = boost::property_tree;

// Nothing is escaped, so nested Field calls can build structured content.
std::string Field(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

std::string soap_envelope(const std::string& operation, const std::string& fields,
                          const std::string& ns) {
  return "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         " <soap:Body>\n  <" +
         operation + " xmlns=\"" + ns + "\">\n   " + fields + "\n  </" + operation +
         ">\n </soap:Body>\n</soap:Envelope>";
}

SoapAnswer call_soap_raw(unsigned short port, const std::string& soap_action,
                         const std::string& body, const std::string& method,
                         const std::string& path) {
  HttpReply reply =
      http_call(port, method, path,
                {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", soap_action}}, body);
  SoapAnswer answer;
  answer.status = reply.status;
  answer.body = reply.body;
  // Any other content type is returned with only status and body set, and result and fault left
  // empty.
  if (reply.content_type.rfind("text/xml", 0) != 0) return answer;
  pt::ptree document;
  std::istringstream in(reply.body);
  // read_xml and get_child throw on malformed XML or a missing Envelope or Body; '.' is the path
  // separator, so each prefix is part of the element's name.
  pt::read_xml(in, document);
  const pt::ptree& body_element = document.get_child("soap:Envelope.soap:Body");
  if (auto fault = body_element.get_child_optional("soap:Fault")) {
    answer.fault = fault->get<std::string>("faultstring", "");
    return answer;
  }
  // Exactly one response element is accepted; anything else throws.
  if (body_element.size() != 1) throw std::runtime_error("answer body without one response");
  const auto& [response_name, response] = body_element.front();
  if (response.get<std::string>("<xmlattr>.xmlns", "") != kServiceNamespace) {
    throw std::runtime_error("response element outside the service namespace");
  }
  // The result element's name is the response name without its Response suffix, plus Result:
  // LoginResponse gives LoginResult.
  std::string prefix =
      response_name.substr(0, response_name.size() - std::string("Response").size());
  answer.result = response.get_child(prefix + "Result");
  return answer;
}

SoapAnswer call_soap(unsigned short port, const std::string& operation, const std::string& fields,
                     const std::string* soap_action) {
  // By default the action is kServiceNamespace followed by the operation name.
  std::string action = soap_action != nullptr ? *soap_action : kServiceNamespace + operation;
  return call_soap_raw(port, action, soap_envelope(operation, fields));
}

std::vector<std::string> child_names(const pt::ptree& element) {
  std::vector<std::string> names;
  for (const auto& [name, child] : element) {
    // Boost.PropertyTree keeps attributes and comments as pseudo-children under these names, so
    // they are left out.
    if (name != "<xmlattr>" && name != "<xmlcomment>") names.push_back(name);
  }
  return names;
}

std::string Text(const pt::ptree& element, const std::string& path) {
  auto child = element.get_child_optional(path);
  // The sentinel lets a test tell a missing element from an empty one.
  return child ? child->data() : "<absent>";
}

std::string login_session(unsigned short port) {
  SoapAnswer answer =
      call_soap(port, "Login",
                Field("Usuario", kUser) + Field("Password", kPassword) +
                    Field("CodigoCadena", "1000") + Field("CodigoSucursal", "1001"));
  // Anything other than the exact text false counts as a refusal, including an absent HuboError.
  if (Text(answer.result, "HuboError") != "false") {
    throw std::runtime_error("service login refused: " + answer.body);
  }
  return Text(answer.result, "Sesion");
}

}  // namespace demo_peers_test
