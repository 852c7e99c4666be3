#include "especiales/cso/clientes.h"

#include <stdexcept>
#include <utility>

#include "app/routekit/exchange.h"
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
Result<std::string> tarjeta_de_telefono(apireq::Req& req, const std::string& numero) {
  const Result<Value> found = veltx::CallWithReq(req, ops::kNadroGetTarjeta, numero);
  if (!found.ok() || found.value().is_null()) return make_error(kTelefonoNoRegistrado);
  const std::string& tarjeta = kit::require_text(found.value(), "Nadro getTarjeta");
  if (tarjeta.empty()) return make_error(kTelefonoNoRegistrado);
  return tarjeta;
}

}  // namespace

Result<Value> GetInfoCard::GetInfoTarjeta(apireq::Req& req) {
  address_to_service(*this, req);
  if (NoTarjeta.size() < kLargoTarjeta) {
    Result<std::string> tarjeta = tarjeta_de_telefono(req, NoTarjeta);
    if (!tarjeta) return tarjeta.error();
    NoTarjeta = std::move(tarjeta.value());
  }
  Result<Accepted> accepted = exchange_accepted(req, "GetInfoCard", *this);
  if (!accepted) return accepted.error();

  // The ERP keeps a customer for every card it has seen.
  const Result<Value> customer = veltx::CallWithReq(req, ops::kNadroGetClienteCsoVelt, NoTarjeta);
  if (!customer.ok()) {
    req.log("Error al llamar a la funcion getClienteCsoVelt en dll: ", customer.error().message);
    throw std::runtime_error("Nadro getClienteCsoVelt failed in a card lookup");
  }
  if (veltx::XmlToMapRows(kit::require_text(customer.value(), "Nadro getClienteCsoVelt"))
          .is_null()) {
    // The card answer stands whatever becomes of the customer.
    if (const Result<Value> added = AddClienteNadroToVelt(NoTarjeta, req); !added.ok()) {
      req.log("Error al llamar a la funcion AddClienteNadroToVelt en dll: ", added.error().message);
    }
  }
  log_exchange(req, "4", NoTarjeta, accepted.value().answer.text);
  return std::move(accepted.value().result);
}

Result<Value> GetInfoPatient::leer(apireq::Req& req) {
  address_to_service(*this, req);
  Result<Accepted> accepted = exchange_accepted(req, "GetInfoPatient", *this);
  if (!accepted) return accepted.error();
  return std::move(accepted.value().result);
}

Result<void> validateNewCli(ActivateCardUser& record) {
  if (record.FechaNacimiento.empty()) return make_error(kFechaNacimientoRequerida);
  return {};
}

Result<void> validateUpdCli(UpdatePatient& record) {
  if (record.Paciente.FechaNacimiento.empty()) return make_error(kFechaNacimientoRequerida);
  return {};
}

Result<Value> ActivateCardUser::activar(apireq::Req& req) {
  address_to_service(*this, req);
  Result<Accepted> accepted = exchange_accepted(
      req, "ActivateCardUser", *this, "Error Nadro ActivateCardUser() al llamar al WebService: ");
  if (!accepted) return accepted.error();
  const Result<Value> created = veltx::CallWithReq(req, ops::kNadroCreateCliCso, *this);
  if (!created.ok()) {
    req.log("Error Nadro ActivateCardUser() al llamar a Activex: ", created.error().message);
  }
  // The card is active at the service whatever the ERP answered, so the
  // exchange is recorded either way.
  log_exchange(req, "2", NoTarjeta, accepted.value().answer.text);
  if (!created.ok()) return created.error();
  return std::move(accepted.value().result);
}

Result<Value> UpdatePatient::actualizar(apireq::Req& req) {
  address_to_service(*this, req);
  Result<Accepted> accepted = exchange_accepted(
      req, "UpdatePatient", *this, "Error Nadro UpdatePatient() al llamar al WebService: ");
  if (!accepted) return accepted.error();
  const Result<Value> written = veltx::CallWithReq(req, ops::kNadroUpdateCliCso, *this);
  if (!written.ok()) {
    req.log("Error Nadro UpdatePatient() al llamar a Activex: ", written.error().message);
  }
  // The service keeps the change whatever the ERP answered.
  log_exchange(req, "3", Paciente.Membresia, accepted.value().answer.text);
  if (!written.ok()) return written.error();
  return std::move(accepted.value().result);
}

Result<Value> GetStatementPatientProducts::leer(apireq::Req& req) {
  address_to_service(*this, req);
  const Result<Answer> answer = exchange(req, "GetStatementPatientProducts", *this);
  if (!answer) return answer.error();
  const auto statement = read_typed_answer<GetStatementPatientProductsResult>(answer.value().text);
  if (!statement) return too_costly(statement.error());
  if (statement.value().IsError) return make_error(statement.value().Mensaje);
  log_exchange(req, "7", NoTarjeta, answer.value().text);
  const auto& detalles = statement.value().Detalles.DetalleCompras;
  if (detalles.empty()) return Value();
  return json::to_value(detalles);
}

Result<Value> getClienteFromVelt(std::string& tarjeta, apireq::Req& req) {
  const Result<Value> customer = veltx::CallWithReq(req, ops::kNadroGetClienteCsoVelt, tarjeta);
  if (!customer.ok()) {
    req.log("Error Nadro \tgetClienteFromVelt() al llamar a Activex: ", customer.error().message);
    return customer.error();
  }
  Value rows = veltx::XmlToMapRows(kit::require_text(customer.value(), "Nadro getClienteCsoVelt"));
  if (!rows.is_null()) return rows;
  return AddClienteNadroToVelt(tarjeta, req);
}

Result<Value> AddClienteNadroToVelt(const std::string& tarjeta, apireq::Req& req) {
  GetInfoPatient lectura;
  lectura.NoTarjeta = tarjeta;
  const Result<Value> patient = lectura.leer(req);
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
    Result<std::string> text = service_text(patient.value(), key);
    if (!text) return text.error();
    p.*member = std::move(text.value());
  }

  const Result<Value> written = veltx::CallWithReq(req, ops::kNadroUpdateCliCso, record);
  if (!written.ok()) return written.error();
  return veltx::XmlToMapRows(kit::require_text(written.value(), "Nadro UpdateCliCso"));
}

}  // namespace velt::cso
