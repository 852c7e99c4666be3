#include "especiales/cso/soap.h"

#include <chrono>
#include <cstdint>

#include "app/settings/settings.h"
#include "pkg/httpclient/httpclient.h"

namespace velt::cso {

namespace {

std::string FailureLine(httpclient::Stage stage) {
  switch (stage) {
    case httpclient::Stage::kBuild:
      return "Soap.CallWsNadro() Error al crear la solicitud HTTP: ";
    case httpclient::Stage::kRead:
      return "Soap.CallWsNadro() Error al leer la respuesta: ";
    case httpclient::Stage::kSend:
      break;
  }
  return "Soap.CallWsNadro() Error al realizar la solicitud HTTP: ";
}

}  // namespace

std::optional<std::string> EndpointFor(std::string_view num_url, std::string_view host_pruebas,
                                       std::string_view host_produccion) {
  // The two paths really differ in letter case; the service is deployed so.
  if (num_url == "1" && !host_pruebas.empty()) {
    return "http://" + std::string(host_pruebas) + "/nadro_pruebas/WSRerirovedodezeve.asmx";
  }
  if (num_url == "2" && !host_produccion.empty()) {
    return "https://" + std::string(host_produccion) + "/WSRerirovedodEzeve.asmx";
  }
  return std::nullopt;
}

std::optional<std::string> PostEnvelope(std::string_view num_url, std::string_view action,
                                        const std::string& envelope) {
  const settings::Settings& cfg = settings::Get();
  const auto endpoint = EndpointFor(num_url, cfg.NadroHostPruebas, cfg.NadroHostProduccion);
  if (!endpoint) {
    // Nothing leaves the process without a selected, configured endpoint.
    log::line(FailureLine(httpclient::Stage::kSend) + "no endpoint for NumUrl \"" +
              std::string(num_url) + "\"");
    return std::nullopt;
  }
  httpclient::Request request;
  request.method = "POST";
  request.url = *endpoint;
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", cfg.NadroNamespace + std::string(action)}};
  request.body = envelope;
  request.timeout = std::chrono::seconds(cfg.NadroTimeoutSeconds > 0 ? cfg.NadroTimeoutSeconds : 0);
  request.connect_timeout = request.timeout;
  request.max_body_bytes = static_cast<std::uint64_t>(
      cfg.NadroMaxAnswerBytes > 0 ? cfg.NadroMaxAnswerBytes : settings::kDefaultMaxAnswerBytes);

  httpclient::Outcome outcome = httpclient::Send(request);
  if (!outcome.ok()) {
    log::line(FailureLine(outcome.failure->stage) + outcome.failure->message);
    return std::nullopt;
  }
  // A SOAP fault comes with status 500 and is an answer like any other.
  return std::move(outcome.response.body);
}

}  // namespace velt::cso
