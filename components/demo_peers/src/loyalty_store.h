// The loyalty service's data: its users, cards and patients, promotions,
// bonus rules and registered sales, in one SQLite file that is seeded the
// first time it is created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "component_support/sqlite.h"

namespace demo_peers {

struct ServiceUser {
  std::string usuario, cadena, sucursal;
};

// The patient fields in the order the service writes them.
struct Patient {
  std::string membresia, apellidopaterno, apellidomaterno, nombre, direccion, colonia, codigopostal,
      ciudad, estado, rfc, curp, sexo, estadocivil, fechanacimiento, telefono, celular, email;
};

struct Card {
  std::string numero, estatus, programa, fecha_activacion;
  bool active() const { return estatus == kActive; }
  static constexpr const char* kActive = "ACTIVA";
  static constexpr const char* kInactive = "INACTIVA";
};

// A price benefit on a product.
struct Promotion {
  std::string sku, descripcion, tipo;  // tipo: PORCENTAJE, MONTO or PRECIO
  double porcentaje_descuento = 0, monto_descuento = 0, precio_fijo = 0;
  bool especial = false;
  std::string vigencia_inicio, vigencia_fin;
};

// Pieces accumulated on the card: buy `piezas_compra`, get `piezas_gratis`.
struct BonusRule {
  std::string sku, descripcion;
  int64_t piezas_compra = 0, piezas_gratis = 0, porcentaje_puntos = 0;
  double efectivo_x_punto = 0;
  bool especial = false;
  std::string vigencia_inicio, vigencia_fin;
};

struct SaleLine {
  std::string sku;
  double precio = 0, precio_pos = 0, precio_fijo = 0, porcentaje_descuento = 0, monto_descuento = 0;
  int64_t piezas_pagadas = 0, piezas_gratis = 0;
  double iva = 0, porcentaje_iva = 0;
};

struct Sale {
  std::string cadena, sucursal, usuario, no_tarjeta, cedula, no_ticket, fecha;
  double total = 0;
  std::vector<SaleLine> lines;
};

struct StatementLine {
  std::string fecha, farmacia, codigo, presentacion, programa;
  int64_t piezas_compradas = 0, obsequios_entregados = 0, obsequios_pendientes = 0;
  double descuentos_monto = 0, descuentos_porcentaje = 0;
};

class LoyaltyStore {
 public:
  // Opens the file, creating and seeding it when it does not exist yet.
  explicit LoyaltyStore(const std::string& path);

  // The user when the password matches; nothing otherwise.
  std::optional<ServiceUser> check_user(const std::string& usuario, const std::string& password);

  // A card by its number, or by the telephone or mobile number of its patient.
  std::optional<Card> find_card(const std::string& number);
  std::optional<Patient> find_patient(const std::string& card);
  // Marks an inactive card active and stores its new patient.
  void activate_card(const Patient& patient, const std::string& usuario, const std::string& fecha);
  void UpdatePatient(const Patient& patient);

  std::string product_description(const std::string& sku);
  std::optional<Promotion> promotion_of(const std::string& sku, const std::string& today);
  std::optional<BonusRule> bonus_rule_of(const std::string& sku, const std::string& today);
  std::vector<Promotion> special_promotions(const std::string& today);
  std::vector<BonusRule> special_bonus_rules(const std::string& today);

  // Pieces of a product paid on a card in every registered sale.
  int64_t paid_pieces(const std::string& card, const std::string& sku);
  bool ticket_registered(const std::string& cadena, const std::string& sucursal,
                         const std::string& ticket);
  // Stores the sale and gives its authorisation number.
  std::string register_sale(const Sale& sale);
  std::vector<StatementLine> purchase_statement(const std::string& card);

 private:
  component_support::Connection db_;
};

}  // namespace demo_peers
