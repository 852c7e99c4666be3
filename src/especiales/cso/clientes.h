// Loyalty cards and patients: a card looked up by its number or by the
// patient's telephone, activated for a new patient, the patient's data read
// and updated, the patient's purchase statement, and the ERP customer of a
// card, which is created from the service's patient data when the ERP has
// none.
#pragma once

#include <string>
#include <vector>

#include "app/apireq/apireq.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::cso {

inline constexpr char kTelefonoNoRegistrado[] =
    "El número de teléfono no está registrado en el sistem Velt o el número de tarjeta no es "
    "válido";
inline constexpr char kFechaNacimientoRequerida[] =
    "Fecha de nacimiento requerida - (fechanacimiento) (AAAA-mm-dd ejemplo: 2000-11-26)";

// A card by its number, or by a telephone number of 12 bytes or fewer.
struct GetInfoCard {
  std::string Xmlns;
  std::string Sesion;
  std::string NoTarjeta;

  // The service's card answer; keeps the ERP's customer of the card in step.
  Result<Value> GetInfoTarjeta(apireq::Req& req);
};
VELT_RECORD_AS(GetInfoCard, "GetInfoCard",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(NoTarjeta, "notarjeta"));

struct GetInfoPatient {
  std::string Xmlns;
  std::string Sesion;
  std::string NoTarjeta;

  // The patient's data as the service keeps it.
  Result<Value> leer(apireq::Req& req);
};
VELT_RECORD_AS(GetInfoPatient, "GetInfoPatient",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(NoTarjeta, "notarjeta"));

struct ActivateCardUser {
  std::string Xmlns;
  std::string Sesion;
  std::string Usuario;
  std::string NoTarjeta;
  std::string Nombre;
  std::string ApellidoPaterno;
  std::string ApellidoMaterno;
  std::string Telefono;
  std::string Email;
  std::string Sexo;
  std::string FechaNacimiento;  // year-month-day; its form is the service's to judge
  std::string CP;

  // Activates the card at the service and creates its ERP customer.
  Result<Value> activar(apireq::Req& req);
};
VELT_RECORD_AS(ActivateCardUser, "ActivateCardUser",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(Usuario, "usuario"),
               VELT_F(NoTarjeta, "notarjeta"), VELT_F(Nombre, "nombre"),
               VELT_F(ApellidoPaterno, "apellidopaterno"),
               VELT_F(ApellidoMaterno, "apellidomaterno"), VELT_F(Telefono, "telefono"),
               VELT_F(Email, "email"), VELT_F(Sexo, "sexo"),
               VELT_F(FechaNacimiento, "fechanacimiento"), VELT_F(CP, "cp"));

Result<void> validateNewCli(ActivateCardUser& record);

struct Paciente {
  std::string Membresia;  // the card number
  std::string ApellidoPaterno;
  std::string ApellidoMaterno;
  std::string Nombre;
  std::string Direccion;
  std::string Colonia;
  std::string CodigoPostal;
  std::string Ciudad;
  std::string Estado;
  std::string Rfc;
  std::string Curp;
  std::string Sexo;
  std::string EstadoCivil;
  std::string FechaNacimiento;
  std::string Telefono;
  std::string Celular;
  std::string Email;
};
VELT_RECORD(Paciente, VELT_F(Membresia, "membresia"), VELT_F(ApellidoPaterno, "apellidopaterno"),
            VELT_F(ApellidoMaterno, "apellidomaterno"), VELT_F(Nombre, "nombre"),
            VELT_F(Direccion, "direccion"), VELT_F(Colonia, "colonia"),
            VELT_F(CodigoPostal, "codigopostal"), VELT_F(Ciudad, "ciudad"),
            VELT_F(Estado, "estado"), VELT_F(Rfc, "rfc"), VELT_F(Curp, "curp"),
            VELT_F(Sexo, "sexo"), VELT_F(EstadoCivil, "estadocivil"),
            VELT_F(FechaNacimiento, "fechanacimiento"), VELT_F(Telefono, "telefono"),
            VELT_F(Celular, "celular"), VELT_F(Email, "email"));

// The service spells this operation's session and patient in lower case.
struct UpdatePatient {
  std::string Xmlns;
  std::string Sesion;
  cso::Paciente Paciente;

  // Updates the patient at the service and the card's ERP customer.
  Result<Value> actualizar(apireq::Req& req);
};
VELT_RECORD_AS(UpdatePatient, "UpdatePatient",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_FX(Sesion, "sesion", "sesion", rec::kJsonSkip),
               VELT_FX(Paciente, "paciente", "paciente"));

Result<void> validateUpdCli(UpdatePatient& record);

struct DetalleCompras {
  std::string Fecha;
  std::string Farmacia;
  std::string Codigo;
  std::string Presentacion;
  std::string PiezasCompradas;
  std::string ObsequiosEntregados;
  std::string ObsequiosPendientes;
  std::string DescuentosMonto;
  std::string DescuentosPorcentaje;
  std::string Programa;
};
VELT_RECORD(DetalleCompras, VELT_F(Fecha, "Fecha"), VELT_F(Farmacia, "Farmacia"),
            VELT_F(Codigo, "Codigo"), VELT_F(Presentacion, "Presentacion"),
            VELT_F(PiezasCompradas, "PiezasCompradas"),
            VELT_F(ObsequiosEntregados, "ObsequiosEntregados"),
            VELT_F(ObsequiosPendientes, "ObsequiosPendientes"),
            VELT_F(DescuentosMonto, "DescuentosMonto"),
            VELT_F(DescuentosPorcentaje, "DescuentosPorcentaje"), VELT_F(Programa, "Programa"));

struct Detalles {
  std::vector<cso::DetalleCompras> DetalleCompras;
};
VELT_RECORD(Detalles, VELT_F(DetalleCompras, "DetalleCompras"));

// The statement answer. It reports a failure in its own fields rather than
// with "HuboError".
struct GetStatementPatientProductsResult {
  std::string HayDetalles;
  std::string Mensaje;
  bool IsError = false;
  cso::Detalles Detalles;
};
VELT_RECORD_AS(GetStatementPatientProductsResult, "GetStatementPatientProductsResult",
               VELT_F(HayDetalles, "HayDetalles"), VELT_F(Mensaje, "Mensaje"),
               VELT_F(IsError, "IsError"), VELT_F(Detalles, "Detalles"));

struct GetStatementPatientProducts {
  std::string Xmlns;
  std::string Sesion;
  std::string NoTarjeta;

  // The card's purchases: a list of DetalleCompras, null without any.
  Result<Value> leer(apireq::Req& req);
};
VELT_RECORD_AS(GetStatementPatientProducts, "GetStatementPatientProducts",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(NoTarjeta, "notarjeta"));

// The rows of the card's ERP customer; created from the service's patient
// data when the ERP has none.
Result<Value> getClienteFromVelt(std::string& tarjeta, apireq::Req& req);

// Creates (or updates) the ERP customer of a card from the service's
// patient data and gives its rows.
Result<Value> AddClienteNadroToVelt(const std::string& tarjeta, apireq::Req& req);

}  // namespace velt::cso
