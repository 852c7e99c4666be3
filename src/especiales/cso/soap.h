// The transport of the loyalty web service (SOAP 1.1): an operation record is
// wrapped in an envelope and posted to the endpoint that the calling
// company's selector names; the answer comes back as raw text for the
// operation to read.
//
// Each company has its own selector (its "nadrourlws", carried in every
// session of the company), and every call names the one it goes out for:
// one company's credentials never go to the endpoint another company chose.
//
// Operation bodies carry the service's credentials, so neither the envelope
// nor anything in it is ever written to the log file.
#pragma once

#include <string>
#include <string_view>

#include "pkg/httpclient/answer_budget.h"
#include "pkg/logger/logger.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"
#include "pkg/xml/xml_writer.h"

namespace velt::cso {

// The endpoint address for a selector ("1" the test endpoint, "2" the
// production endpoint, anything else none) and the configured hosts; nullopt
// when the selector names no endpoint or that endpoint's host is not
// configured.
Result<std::string> endpoint_for(std::string_view num_url, std::string_view host_pruebas,
                                 std::string_view host_produccion);

inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char kSoapNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

// "soap:Body" holding the operation element. The operation is referenced,
// not copied, and written under the element name it declares.
template <rec::Record Op>
struct SoapBody {
  const Op* Data = nullptr;
};
template <rec::Record Op>
VELT_RECORD_TEMPLATE(SoapBody<Op>, "Body", "soap:Body", VELT_F(Data, "data"));

template <rec::Record Op>
struct EnvelopeReq {
  std::string XSI = kXsiNamespace;
  std::string XSD = kXsdNamespace;
  std::string Soap = kSoapNamespace;
  SoapBody<Op> Body;
};
template <rec::Record Op>
VELT_RECORD_TEMPLATE(EnvelopeReq<Op>, "EnvelopeReq", "soap:Envelope",
                     VELT_FX(XSI, "xsi", "xmlns:xsi", rec::kXmlAttr),
                     VELT_FX(XSD, "xsd", "xmlns:xsd", rec::kXmlAttr),
                     VELT_FX(Soap, "soap", "xmlns:soap", rec::kXmlAttr),
                     VELT_FX(Body, "body", "soap:Body"));

// The request body posted for an operation: the indented envelope, or an
// error when the record holds a value that has no XML form.
template <rec::Record Op>
Result<std::string> envelope_xml(const Op& body) {
  EnvelopeReq<Op> envelope;
  envelope.Body.Data = &body;
  return xml::to_xml(envelope, xml::Layout::kIndented);
}

// An answer of the service, and its share of the budget of outside answers
// held at once (httpclient::outside_answers()), given back when the Answer
// is let go: keep it while the answer is read. The share is declared first,
// so that the text is freed by the time it is given back.
struct Answer {
  httpclient::AnswerBudget::Hold hold;
  std::string text;
};

// Posts an envelope to the endpoint of the selector `num_url` with the
// action's SOAPAction. Gives the whole answer body whatever the HTTP status,
// or the failure (after one log line) when the exchange failed; an answer
// longer than NadroMaxAnswerBytes is such a failure, and is not read past
// that, and so is one the budget of outside answers refused
// (kTooManyRequests).
Result<Answer> post_envelope(std::string_view num_url, std::string_view action,
                             const std::string& envelope);

// Runs one operation of the service for the company whose selector is
// `num_url`. The body's Xmlns must already hold the service namespace.
template <rec::Record Op>
Result<Answer> CallWsNadro(std::string_view num_url, std::string_view action, const Op& body) {
  Result<std::string> envelope = envelope_xml(body);
  if (!envelope) {
    log::line("Soap.CallWsNadro() Error al convertir a XML: xml: unsupported value in " +
              std::string(rec::root_name<Op>()));
    return envelope.error();
  }
  return post_envelope(num_url, action, envelope.value());
}

}  // namespace velt::cso
