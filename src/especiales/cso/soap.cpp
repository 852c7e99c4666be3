#include "especiales/cso/soap.h"

#include <chrono>
#include <cstdint>

#include "app/metrics/app_metrics.h"
#include "app/settings/settings.h"
#include "pkg/httpclient/httpclient.h"

namespace velt::cso {

namespace {

// The log line's start for where an exchange broke off.
std::string failure_line(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalid:
      return "Soap.CallWsNadro() Error al crear la solicitud HTTP: ";
    case ErrorKind::kBadAnswer:
    case ErrorKind::kTooLarge:
      return "Soap.CallWsNadro() Error al leer la respuesta: ";
    case ErrorKind::kTooManyRequests:
      return "Soap.CallWsNadro() Solicitud no realizada o respuesta no leida: ";
    default:
      break;
  }
  return "Soap.CallWsNadro() Error al realizar la solicitud HTTP: ";
}

}  // namespace

Result<std::string> endpoint_for(std::string_view num_url, std::string_view host_pruebas,
                                 std::string_view host_produccion) {
  // The two paths really differ in letter case; the service is deployed so.
  if (num_url == "1" && !host_pruebas.empty()) {
    return "http://" + std::string(host_pruebas) + "/nadro_pruebas/WSRerirovedodezeve.asmx";
  }
  if (num_url == "2" && !host_produccion.empty()) {
    return "https://" + std::string(host_produccion) + "/WSRerirovedodEzeve.asmx";
  }
  return make_error(ErrorKind::kUnavailable,
                    "no endpoint for NumUrl \"" + std::string(num_url) + "\"");
}

Result<Answer> post_envelope(std::string_view num_url, std::string_view action,
                             const std::string& envelope) {
  const settings::Settings& cfg = settings::get();
  Result<std::string> endpoint =
      endpoint_for(num_url, cfg.NadroHostPruebas, cfg.NadroHostProduccion);
  if (!endpoint) {
    // Nothing leaves the process without a selected, configured endpoint.
    log::line(failure_line(endpoint.error().kind) + endpoint.error().message);
    return endpoint.error();
  }
  httpclient::Request request;
  request.method = "POST";
  request.url = std::move(endpoint.value());
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", cfg.NadroNamespace + std::string(action)}};
  request.body = envelope;
  request.timeout = std::chrono::seconds(cfg.NadroTimeoutSeconds > 0 ? cfg.NadroTimeoutSeconds : 0);
  request.connect_timeout = request.timeout;
  request.max_body_bytes = static_cast<std::uint64_t>(
      cfg.NadroMaxAnswerBytes > 0 ? cfg.NadroMaxAnswerBytes : settings::kDefaultMaxAnswerBytes);
  request.budget = &httpclient::outside_answers();

  Result<httpclient::Response> outcome =
      appmetrics::exchange(appmetrics::OutsideService::kLoyalty, action, request);
  if (!outcome.ok()) {
    log::line(failure_line(outcome.error().kind) + outcome.error().message);
    return outcome.error();
  }
  // A SOAP fault comes with status 500 and is an answer like any other.
  return Answer{std::move(outcome.value().hold), std::move(outcome.value().body)};
}

}  // namespace velt::cso
