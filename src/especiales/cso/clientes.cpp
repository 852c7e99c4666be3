#include "especiales/cso/clientes.h"

#include <stdexcept>
#include <utility>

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

// The card that the ERP knows for a telephone (or short number). When it
// knows none, or cannot tell, the telephone is not registered.
Result<std::string> TarjetaDeTelefono(apireq::Req& req, const std::string& numero) {
  const Result<Value> found = veltx::CallWithReq(req, ops::kNadroGetTarjeta, numero);
  if (!found.ok() || found.value().is_null()) return make_error(kTelefonoNoRegistrado);
  const std::string& tarjeta = kit::RequireText(found.value(), "Nadro getTarjeta");
  if (tarjeta.empty()) return make_error(kTelefonoNoRegistrado);
  return tarjeta;
}

}  // namespace

Result<Value> GetInfoCard::GetInfoTarjeta(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  if (NoTarjeta.size() < kLargoTarjeta) {
    Result<std::string> tarjeta = TarjetaDeTelefono(req, NoTarjeta);
    if (!tarjeta) return tarjeta.error();
    NoTarjeta = std::move(tarjeta.value());
  }
  const Result<std::string> answer = Exchange(req, "GetInfoCard", *this);
  if (!answer) return answer.error();
  Value result = ResultMap(answer.value());
  if (Result<void> accepted = Refused(req, result); !accepted) return accepted.error();

  // The ERP keeps a customer for every card it has seen.
  const Result<Value> customer = veltx::CallWithReq(req, ops::kNadroGetClienteCsoVelt, NoTarjeta);
  if (!customer.ok()) {
    req.Log("Error al llamar a la funcion getClienteCsoVelt en dll: ", customer.error().message);
    throw std::runtime_error("Nadro getClienteCsoVelt failed in a card lookup");
  }
  if (veltx::XmlToMapRows(kit::RequireText(customer.value(), "Nadro getClienteCsoVelt"))
          .is_null()) {
    // The card answer stands whatever becomes of the customer.
    if (const Result<Value> added = AddClienteNadroToVelt(NoTarjeta, req); !added.ok()) {
      req.Log("Error al llamar a la funcion AddClienteNadroToVelt en dll: ", added.error().message);
    }
  }
  LogExchange(req, "4", NoTarjeta, answer.value());
  return result;
}

Result<Value> GetInfoPatient::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const Result<std::string> answer = Exchange(req, "GetInfoPatient", *this);
  if (!answer) return answer.error();
  Value result = ResultMap(answer.value());
  if (Result<void> accepted = Refused(req, result); !accepted) return accepted.error();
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
  const Result<std::string> answer = Exchange(req, "ActivateCardUser", *this);
  if (!answer) return answer.error();
  Value result = ResultMap(answer.value());
  if (Result<void> accepted =
          Refused(req, result, "Error Nadro ActivateCardUser() al llamar al WebService: ");
      !accepted) {
    return accepted.error();
  }
  const Result<Value> created = veltx::CallWithReq(req, ops::kNadroCreateCliCso, *this);
  if (!created.ok()) {
    req.Log("Error Nadro ActivateCardUser() al llamar a Activex: ", created.error().message);
  }
  // The card is active at the service whatever the ERP answered, so the
  // exchange is recorded either way.
  LogExchange(req, "2", NoTarjeta, answer.value());
  if (!created.ok()) return created.error();
  return result;
}

Result<Value> UpdatePatient::Actualizar(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const Result<std::string> answer = Exchange(req, "UpdatePatient", *this);
  if (!answer) return answer.error();
  Value result = ResultMap(answer.value());
  if (Result<void> accepted =
          Refused(req, result, "Error Nadro UpdatePatient() al llamar al WebService: ");
      !accepted) {
    return accepted.error();
  }
  const Result<Value> written = veltx::CallWithReq(req, ops::kNadroUpdateCliCso, *this);
  if (!written.ok()) {
    req.Log("Error Nadro UpdatePatient() al llamar a Activex: ", written.error().message);
  }
  // The service keeps the change whatever the ERP answered.
  LogExchange(req, "3", Paciente.Membresia, answer.value());
  if (!written.ok()) return written.error();
  return result;
}

Result<Value> GetStatementPatientProducts::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const Result<std::string> answer = Exchange(req, "GetStatementPatientProducts", *this);
  if (!answer) return answer.error();
  const auto statement = read_typed_answer<GetStatementPatientProductsResult>(answer.value());
  if (statement.IsError) return make_error(statement.Mensaje);
  LogExchange(req, "7", NoTarjeta, answer.value());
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
  Paciente& p = record.Paciente;
  const std::pair<std::string Paciente::*, const char*> fields[] = {
      {&Paciente::Membresia, "membresia"},
      {&Paciente::ApellidoPaterno, "apellidopaterno"},
      {&Paciente::ApellidoMaterno, "apellidomaterno"},
      {&Paciente::Nombre, "nombre"},
      {&Paciente::Direccion, "direccion"},
      {&Paciente::Colonia, "colonia"},
      {&Paciente::CodigoPostal, "codigopostal"},
      {&Paciente::Ciudad, "ciudad"},
      {&Paciente::Estado, "estado"},
      {&Paciente::Sexo, "sexo"},
      {&Paciente::EstadoCivil, "estadocivil"},
      {&Paciente::FechaNacimiento, "fechanacimiento"},
      {&Paciente::Telefono, "telefono"},
      {&Paciente::Celular, "celular"},
      {&Paciente::Email, "email"},
  };
  for (const auto& [member, key] : fields) {
    Result<std::string> text = ServiceText(patient.value(), key);
    if (!text) return text.error();
    p.*member = std::move(text.value());
  }

  const Result<Value> written = veltx::CallWithReq(req, ops::kNadroUpdateCliCso, record);
  if (!written.ok()) return written.error();
  return veltx::XmlToMapRows(kit::RequireText(written.value(), "Nadro UpdateCliCso"));
}

}  // namespace velt::cso
