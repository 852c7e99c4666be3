// The operation catalog: every class and method pair the server asks of the
// ERP component through exec3, named once. The server's routes and call
// sites, the demo ERP's dispatch table and the tests all use these names, so
// a pair the server calls and the demo does not serve, or a pair spelt two
// ways, shows at build or test time instead of in a customer's log.
//
// The texts are the ERP's own and are sent exactly as written here (exec3
// compares them as given): odd spellings such as "TomaInv_V2" are the ERP's.
//
// Plain C++ with no system header, so that both the server and the
// components (which see only this folder) can include it.
#pragma once

#include <string_view>

namespace velt::ops {

// One exec3 call's class and method.
struct Operation {
  std::string_view clase;
  std::string_view method;

  friend constexpr bool operator==(const Operation&, const Operation&) = default;
  friend constexpr auto operator<=>(const Operation&, const Operation&) = default;
};

// Companies, login and what a session carries: the company list (on a fresh
// instance), a user's login and the permissions and configuration read into
// the new session, and a supervisor's authorization within a session.
inline constexpr Operation kAuthGetEmpresas{"Auth", "getEmpresas"};
inline constexpr Operation kAuthGetAlmacenes{"Auth", "getAlmacenes"};
inline constexpr Operation kAuthUserLogin{"Auth", "login"};
inline constexpr Operation kAuthGetPermisos{"Auth", "getPermisos"};
inline constexpr Operation kAuthGetConfig{"Auth", "getConfig"};
inline constexpr Operation kAuthSupervisorLogin{"Auth", "Login"};
inline constexpr Operation kAuthGetPermisosSupervisor{"Auth", "getPermisosSupervisor"};

// Articles: search, one article (also for its picture), stock per
// warehouse, and the price history.
inline constexpr Operation kArtsList{"Arts", "List"};
inline constexpr Operation kArtsGet{"Arts", "Get"};
inline constexpr Operation kArtsGetExistenciaArtAlmacenes{"Arts", "GetExistenciaArtAlmacenes"};
inline constexpr Operation kHistPrecList{"HistPrec", "List"};

// Stock movements: their kinds, an article's movements, stock in and out.
inline constexpr Operation kMovimientosListConcinv{"Movimientos", "ListConcinv"};
inline constexpr Operation kMovimientosListMinvXart{"Movimientos", "ListMinvXart"};
inline constexpr Operation kMovimientosCreateEntrada{"Movimientos", "CreateEntrada"};
inline constexpr Operation kMovimientosCreateSalida{"Movimientos", "CreateSalida"};

// Stock counts: count documents (first version) and single counts of an
// article (second version; the ERP's class is spelt two ways).
inline constexpr Operation kTomainvV1ListDocs{"Tomainv_v1", "ListDocs"};
inline constexpr Operation kTomainvV1Get{"Tomainv_v1", "Get"};
inline constexpr Operation kTomainvV1Create{"Tomainv_v1", "Create"};
inline constexpr Operation kTomainvV1Update{"Tomainv_v1", "Update"};
inline constexpr Operation kTomaInvV2Get{"TomaInv_v2", "Get"};
inline constexpr Operation kTomaInvV2Create{"TomaInv_V2", "Create"};

// The year freeze of documents and stock movements.
inline constexpr Operation kCongelarDocumMovim{"CongelarDBF", "CongelarDocumMovim"};

// Customers and walk-in customers.
inline constexpr Operation kClientesList{"Clientes", "List"};
inline constexpr Operation kClientesListAll{"Clientes", "ListAll"};
inline constexpr Operation kClientesGet{"Clientes", "Get"};
inline constexpr Operation kClientesCreate{"Clientes", "Create"};
inline constexpr Operation kEventualesCreate{"Eventuales", "Create"};

// Sales: a sales note, and an article's price for a sale.
inline constexpr Operation kNotasCreate{"Notas", "Create"};
inline constexpr Operation kCalcularpreciosCalcular{"Calcularprecios", "Calcular"};

// Purchasing: the suppliers.
inline constexpr Operation kProveedoresList{"Proveedores", "List"};

// The in-store price checker, on the instance it holds.
inline constexpr Operation kChecadorGetArticulo{"ChecadorPrecios", "GetArticulo"};
inline constexpr Operation kChecadorGetCia{"ChecadorPrecios", "GetCia"};

// The loyalty module: the company's service credentials (at login), the
// log of service exchanges, the promotions fetched from the service, card
// customers, an article's promotion and the loyalty data of a sales note.
inline constexpr Operation kNadroExisteModulo{"Nadro", "existeModulo"};
inline constexpr Operation kNadroGuardarLog{"Nadro", "guardarLog"};
inline constexpr Operation kNadroActualizarPromos{"Nadro", "ActualizarPromos"};
inline constexpr Operation kNadroGetTarjeta{"Nadro", "getTarjeta"};
inline constexpr Operation kNadroGetClienteCsoVelt{"Nadro", "getClienteCsoVelt"};
inline constexpr Operation kNadroCreateCliCso{"Nadro", "CreateCliCso"};
inline constexpr Operation kNadroUpdateCliCso{"Nadro", "UpdateCliCso"};
inline constexpr Operation kNadroArtTienePromo{"Nadro", "ArtTienePromo"};
inline constexpr Operation kNadroCSOFillCamposEsp{"Nadro", "CSOFillCamposEsp"};

// Every operation above, once: what the tests hold the demo ERP and the
// route table against. An operation added above belongs here too.
inline constexpr Operation kAllOperations[] = {
    kAuthGetEmpresas,
    kAuthGetAlmacenes,
    kAuthUserLogin,
    kAuthGetPermisos,
    kAuthGetConfig,
    kAuthSupervisorLogin,
    kAuthGetPermisosSupervisor,
    kArtsList,
    kArtsGet,
    kArtsGetExistenciaArtAlmacenes,
    kHistPrecList,
    kMovimientosListConcinv,
    kMovimientosListMinvXart,
    kMovimientosCreateEntrada,
    kMovimientosCreateSalida,
    kTomainvV1ListDocs,
    kTomainvV1Get,
    kTomainvV1Create,
    kTomainvV1Update,
    kTomaInvV2Get,
    kTomaInvV2Create,
    kCongelarDocumMovim,
    kClientesList,
    kClientesListAll,
    kClientesGet,
    kClientesCreate,
    kEventualesCreate,
    kNotasCreate,
    kCalcularpreciosCalcular,
    kProveedoresList,
    kChecadorGetArticulo,
    kChecadorGetCia,
    kNadroExisteModulo,
    kNadroGuardarLog,
    kNadroActualizarPromos,
    kNadroGetTarjeta,
    kNadroGetClienteCsoVelt,
    kNadroCreateCliCso,
    kNadroUpdateCliCso,
    kNadroArtTienePromo,
    kNadroCSOFillCamposEsp,
};

// A pair named twice would let two names drift apart.
consteval bool each_pair_once() {
  for (const Operation& a : kAllOperations) {
    if (a.clase.empty() || a.method.empty()) return false;
    int seen = 0;
    for (const Operation& b : kAllOperations) seen += a == b ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(each_pair_once(), "every operation is named once, with a class and a method");

}  // namespace velt::ops
