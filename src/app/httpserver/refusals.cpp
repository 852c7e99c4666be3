#include "app/httpserver/refusals.h"

#include <string>
#include <string_view>

#include "pkg/apiresp/apiresp.h"
#include "pkg/logger/logger.h"

namespace velt::http {

namespace {
constexpr std::string_view kBusyMessage =
    "Servidor ocupado: hay demasiados datos de peticiones en curso, intente de nuevo en unos "
    "segundos";
constexpr std::string_view kQueueFullMessage =
    "Servidor ocupado: hay demasiadas peticiones en espera, intente de nuevo en unos segundos";
}  // namespace

net::Refusals api_refusals() {
  net::Refusals refusals;
  refusals.busy = {apiresp::Error(kBusyMessage), std::string(apiresp::kJsonContentType)};
  refusals.queue_full = {apiresp::Error(kQueueFullMessage), std::string(apiresp::kJsonContentType)};
  refusals.queue_full_noticed = [](size_t refused) {
    log::line("Servidor ocupado: " + std::to_string(refused) +
              " peticiones respondidas 503, la cola de espera de los hilos de trabajo esta llena");
  };
  return refusals;
}

}  // namespace velt::http
