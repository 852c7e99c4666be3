// Registration of a sale made on a loyalty card: once the ERP has created
// the note, the order is reported to the loyalty service and the benefits
// it granted are written onto the ERP document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/lealtad/bonus.h"
#include "app/lealtad/nota_step.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::cso {

// A line of the note, read back from the note's XML by element names.
struct Item {
  std::string Numart;
  int32_t Cantidad = 0;
  float PrecioUnitario = 0;
  float PrecioPub = 0;
  std::string Firma;
  std::string Codigo;  // matched with the bonus entries' Sku
  float Impuesto1 = 0;
  float PjeDesc = 0;
  std::string NumArtAb;
  std::string Divisa;  // "D": the line is in the foreign currency
  std::string Obs;
};
VELT_RECORD(Item, VELT_F(Numart, "numart"), VELT_F(Cantidad, "cant"),
            VELT_F(PrecioUnitario, "precio"), VELT_F(PrecioPub, "preciopub"),
            VELT_F(Firma, "firma"), VELT_F(Codigo, "codigo"), VELT_F(Impuesto1, "impuesto1"),
            VELT_F(PjeDesc, "pjedesc"), VELT_F(NumArtAb, "numArtAb"), VELT_F(Divisa, "divisa"),
            VELT_F(Obs, "obs"));

// The note as the registration reads it.
struct Nota {
  std::string Numalm;
  std::string Numest;
  std::string Numcli;
  std::string Numvend;
  std::string Numuser;
  std::string Divisa;
  std::vector<cso::Item> Items;
  lealtad::InfoNota Cso;
  float TC = 0;  // exchange rate
};
VELT_RECORD(Nota, VELT_F(Numalm, "numalm"), VELT_F(Numest, "numest"), VELT_F(Numcli, "numcli"),
            VELT_F(Numvend, "numvend"), VELT_F(Numuser, "numuser"), VELT_F(Divisa, "divisa"),
            VELT_F(Items, "items"), VELT_F(Cso, "cso"), VELT_F(TC, "tc"));

struct Pedido {
  std::string NoTarjeta;
  std::string CedulaProfesionalMedico;  // always empty
  std::string Usuario;                  // the session's loyalty user
  float Total = 0;
  std::string NoTicket;  // the ERP document number
};
VELT_RECORD(Pedido, VELT_F(NoTarjeta, "notarjeta"),
            VELT_F(CedulaProfesionalMedico, "cedulaprofesionalmedico"), VELT_F(Usuario, "usuario"),
            VELT_F(Total, "total"), VELT_F(NoTicket, "noticket"));

struct PedidoArticulos {
  std::string Sku;
  float Precio = 0;
  float PrecioPOS = 0;
  float PrecioFijo = 0;
  float PorcentajeDescuento = 0;
  float MontoDescuento = 0;
  int32_t PiezasPagadas = 0;
  int32_t PiezasGratis = 0;
  float IVA = 0;
  float PorcentajeIVA = 0;
};
VELT_RECORD(PedidoArticulos, VELT_F(Sku, "sku"), VELT_F(Precio, "precio"),
            VELT_F(PrecioPOS, "precioPOS"), VELT_F(PrecioFijo, "precioFijo"),
            VELT_F(PorcentajeDescuento, "porcentajeDescuento"),
            VELT_F(MontoDescuento, "montoDescuento"), VELT_F(PiezasPagadas, "piezasPagadas"),
            VELT_F(PiezasGratis, "piezasGratis"), VELT_F(IVA, "iva"),
            VELT_F(PorcentajeIVA, "porcentajeIVA"));

struct Articulo {
  std::vector<cso::PedidoArticulos> PedidoArticulos;
};
VELT_RECORD_AS(Articulo, "Articulos", VELT_F(PedidoArticulos, "pedidoArticulos"));

// The order reported to the service.
struct CreateSalesFolioReceta {
  std::string Xmlns;
  std::string Sesion;
  cso::Pedido Pedido;
  Articulo Articulos;

  // Registers the order; gives the service's result map.
  Result<Value> registrar(apireq::Req& req, const std::string& numdoc);
};
VELT_RECORD_AS(CreateSalesFolioReceta, "Create_Sales_Folio_Receta",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(Pedido, "pedido"),
               VELT_F(Articulos, "articulos"));

// One article's benefits as the ERP records them on the note.
struct ArtsMovim {
  std::string Numart;
  int32_t PzasPagar = 0;
  int32_t PzasRegalo = 0;
  float PrecPromo = 0;
  float ImpDescto = 0;
  float PjeDescto = 0;
  int32_t TPD = 0;
  std::string NumArtAb;
};
VELT_RECORD(ArtsMovim, VELT_F(Numart, "numart"), VELT_F(PzasPagar, "pzaspagar"),
            VELT_F(PzasRegalo, "pzasregalo"), VELT_F(PrecPromo, "precpromo"),
            VELT_F(ImpDescto, "impdescto"), VELT_F(PjeDescto, "pjedescto"), VELT_F(TPD, "tpd"),
            VELT_F(NumArtAb, "numartab"));

struct NadroMovimData {
  std::string NumAut;  // the service's authorisation number
  std::string NumTarj;
  std::string NumDoc;
  std::vector<ArtsMovim> Bonus;
};
VELT_RECORD(NadroMovimData, VELT_F(NumAut, "numaut"), VELT_F(NumTarj, "numtarj"),
            VELT_F(NumDoc, "numdoc"), VELT_F(Bonus, "bonus"));

// The order for a note: each product code at most once, from the first line
// and the first bonus entry that match; and the benefits to write back.
struct Orden {
  CreateSalesFolioReceta pedido;
  NadroMovimData movim;
};
Orden armar_orden(const Nota& nota, const std::string& numdoc);

// Registers the sale of a created note (its XML and the component's rows)
// and writes the benefits onto it; it is the sales notes' loyalty step. A
// refusal is the client's error, a failed exchange kUnavailable; rows
// without a document number throw std::runtime_error (nothing is sent then).
Result<void> AgregarVenta(apireq::Req& req, const std::string& nota_xml, const Value& rows);

}  // namespace velt::cso
