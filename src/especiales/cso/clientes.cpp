#include "especiales/cso/clientes.h"

#include <stdexcept>

#include "app/routekit/exchange.h"
#include "app/settings/settings.h"
#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"
#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"
#include "pkg/json/to_value.h"

namespace velt::cso {

namespace {

// Card numbers are 13 digits; anything shorter is taken for a telephone.
constexpr size_t kLargoTarjeta = 13;

// The card that the ERP knows for a telephone (or short number); nullopt
// when it knows none.
std::optional<std::string> TarjetaDeTelefono(apireq::Req& req, const std::string& numero) {
  const Result<Value> found = veltx::CallWithReq(req, ops::kNadroGetTarjeta, numero);
  if (!found.ok() || found.value().is_null()) return std::nullopt;
  const std::string& tarjeta = kit::RequireText(found.value(), "Nadro getTarjeta");
  if (tarjeta.empty()) return std::nullopt;
  return tarjeta;
}

}  // namespace

Result<Value> GetInfoCard::GetInfoTarjeta(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  if (NoTarjeta.size() < kLargoTarjeta) {
    std::optional<std::string> tarjeta = TarjetaDeTelefono(req, NoTarjeta);
    if (!tarjeta) return make_error(kTelefonoNoRegistrado);
    NoTarjeta = std::move(*tarjeta);
  }
  const std::string answer = Exchange(req, "GetInfoCard", *this);
  Value result = ResultMap(answer);
  if (const auto message = Refused(result)) return make_error(*message);

  // The ERP keeps a customer for every card it has seen.
  const Result<Value> customer = veltx::CallWithReq(req, ops::kNadroGetClienteCsoVelt, NoTarjeta);
  if (!customer.ok()) {
    req.Log("Error al llamar a la funcion getClienteCsoVelt en dll: ", customer.error().message);
    throw std::runtime_error("Nadro getClienteCsoVelt failed in a card lookup");
  }
  if (veltx::XmlToMapRows(kit::RequireText(customer.value(), "Nadro getClienteCsoVelt"))
          .is_null()) {
    // The card answer stands whatever becomes of the customer.
    std::string failure;
    try {
      const Result<Value> added = AddClienteNadroToVelt(NoTarjeta, req);
      if (!added.ok()) failure = added.error().message;
    } catch (const ServiceFailure& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      req.Log("Error al llamar a la funcion AddClienteNadroToVelt en dll: ", failure);
    }
  }
  LogExchange(req, "4", NoTarjeta, answer);
  return result;
}

Result<Value> GetInfoPatient::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  Value result = ResultMap(Exchange(req, "GetInfoPatient", *this));
  if (const auto message = Refused(result)) return make_error(*message);
  return result;
}

Result<void> validateNewCli(ActivateCardUser& record) {
  if (record.FechaNacimiento.empty()) return make_error(kFechaNacimientoRequerida);
  return {};
}

Result<void> validateUpdCli(UpdatePatient& record) {
  if (record.Paciente.FechaNacimiento.empty()) return make_error(kFechaNacimientoRequerida);
  return {};
}

Result<Value> ActivateCardUser::Activar(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const std::string answer = Exchange(req, "ActivateCardUser", *this);
  Value result = ResultMap(answer);
  if (const auto message = Refused(result)) {
    req.Log("Error Nadro ActivateCardUser() al llamar al WebService: ", *message);
    return make_error(*message);
  }
  const Result<Value> created = veltx::CallWithReq(req, ops::kNadroCreateCliCso, *this);
  if (!created.ok()) {
    req.Log("Error Nadro ActivateCardUser() al llamar a Activex: ", created.error().message);
  }
  // The card is active at the service whatever the ERP answered, so the
  // exchange is recorded either way.
  LogExchange(req, "2", NoTarjeta, answer);
  if (!created.ok()) return created.error();
  return result;
}

Result<Value> UpdatePatient::Actualizar(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const std::string answer = Exchange(req, "UpdatePatient", *this);
  Value result = ResultMap(answer);
  if (const auto message = Refused(result)) {
    req.Log("Error Nadro UpdatePatient() al llamar al WebService: ", *message);
    return make_error(*message);
  }
  const Result<Value> written = veltx::CallWithReq(req, ops::kNadroUpdateCliCso, *this);
  if (!written.ok()) {
    req.Log("Error Nadro UpdatePatient() al llamar a Activex: ", written.error().message);
  }
  // The service keeps the change whatever the ERP answered.
  LogExchange(req, "3", Paciente.Membresia, answer);
  if (!written.ok()) return written.error();
  return result;
}

Result<Value> GetStatementPatientProducts::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const std::string answer = Exchange(req, "GetStatementPatientProducts", *this);
  const auto statement = read_typed_answer<GetStatementPatientProductsResult>(answer);
  if (statement.IsError) return make_error(statement.Mensaje);
  LogExchange(req, "7", NoTarjeta, answer);
  const auto& detalles = statement.Detalles.DetalleCompras;
  if (detalles.empty()) return Value();
  return json::to_value(detalles);
}

Result<Value> getClienteFromVelt(std::string& tarjeta, apireq::Req& req) {
  const Result<Value> customer = veltx::CallWithReq(req, ops::kNadroGetClienteCsoVelt, tarjeta);
  if (!customer.ok()) {
    req.Log("Error Nadro \tgetClienteFromVelt() al llamar a Activex: ", customer.error().message);
    return customer.error();
  }
  Value rows = veltx::XmlToMapRows(kit::RequireText(customer.value(), "Nadro getClienteCsoVelt"));
  if (!rows.is_null()) return rows;
  return AddClienteNadroToVelt(tarjeta, req);
}

Result<Value> AddClienteNadroToVelt(const std::string& tarjeta, apireq::Req& req) {
  GetInfoPatient lectura;
  lectura.NoTarjeta = tarjeta;
  const Result<Value> patient = lectura.Leer(req);
  if (!patient.ok()) return patient.error();

  // The record goes to the ERP only: no namespace, no service session.
  UpdatePatient record;
  const Value& m = patient.value();
  Paciente& p = record.Paciente;
  p.Membresia = ServiceText(m, "membresia");
  p.ApellidoPaterno = ServiceText(m, "apellidopaterno");
  p.ApellidoMaterno = ServiceText(m, "apellidomaterno");
  p.Nombre = ServiceText(m, "nombre");
  p.Direccion = ServiceText(m, "direccion");
  p.Colonia = ServiceText(m, "colonia");
  p.CodigoPostal = ServiceText(m, "codigopostal");
  p.Ciudad = ServiceText(m, "ciudad");
  p.Estado = ServiceText(m, "estado");
  p.Sexo = ServiceText(m, "sexo");
  p.EstadoCivil = ServiceText(m, "estadocivil");
  p.FechaNacimiento = ServiceText(m, "fechanacimiento");
  p.Telefono = ServiceText(m, "telefono");
  p.Celular = ServiceText(m, "celular");
  p.Email = ServiceText(m, "email");

  const Result<Value> written = veltx::CallWithReq(req, ops::kNadroUpdateCliCso, record);
  if (!written.ok()) return written.error();
  return veltx::XmlToMapRows(kit::RequireText(written.value(), "Nadro UpdateCliCso"));
}

}  // namespace velt::cso
