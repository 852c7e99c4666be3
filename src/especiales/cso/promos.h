// The daily refresh of the distributor's special promotions: one background
// task per company folder, started by logins before the first successful
// login, fetching the promotions at once and then every 24 hours and handing
// them to the backend component. A task reads its company's credentials and
// endpoint selector once and talks to that endpoint only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pkg/record/record.h"

namespace velt::cso {

// The credentials of GetPromocionesEspeciales: the operation authenticates
// with them directly, without a service session.
struct Request {
  std::string Usuario;
  std::string Password;
  std::string CodigoCadena;
};
VELT_RECORD(Request, VELT_F(Usuario, "usuario"), VELT_F(Password, "password", rec::kJsonSkip),
            VELT_F(CodigoCadena, "codigocadena"));

// The body of the service's special-promotions operation. One record per
// refresh task, filled once and reused for every daily call.
struct GetPromocionesEspeciales {
  std::string Xmlns;
  cso::Request Request;

  // The refresh task's body for one company folder. Returns when the task
  // ends: its instance or credentials could not be set up (the folder is then
  // forgotten, so a later login may try again), the service reported a
  // failure, the component could not store the promotions, or the wait asked
  // to stop. Never throws.
  void leerPromosNadroSiempre(const std::string& folder);
};
VELT_RECORD_AS(GetPromocionesEspeciales, "GetPromocionesEspeciales",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr),
               VELT_FX(Request, "request", "request"));

// Starts the refresh task of a folder unless one was started already (exact,
// case-sensitive comparison); returns at once, true when it started one.
// A start writes "Inicia leerPromosNadroSiempre - nadro <folder>" to the log
// before it returns.
bool LeerPromosNadro(const std::string& folder);

// The wait between two cycles: given the time to wait, it returns false when
// the task is to end instead. By default it sleeps the whole time.
using RefreshWait = std::function<bool(std::chrono::seconds)>;
void set_refresh_wait(RefreshWait wait);  // an empty function restores the default
// Called with the folder when a task started by LeerPromosNadro ends.
void set_refresh_ended(std::function<void(const std::string& folder)> ended);

inline constexpr std::chrono::seconds kRefreshInterval{86'400};

}  // namespace velt::cso
