/*
 * Builds the XML parameter records that tests pass to exec3, and reads stock through the ERP. Each
 * builder joins fixed tags around its arguments. Only numart in movement and note records, and
 * every search field, goes through escape_xml; the other arguments must already be valid XML text.
 * stock_of asks the ERP for an article's stock in all warehouses and keeps the row of one
 * warehouse.
 */
#include "erp_fixture.h"

#include "component_support/xml_escape.h"

namespace demo_erp_test {

std::string movement_xml(const std::string& tipodoc, const std::string& numalm,
                         const std::string& numart, const std::string& cant,
                         const std::string& costo, const std::string& numuser) {
  // Customer, supplier, lot and series tags are always sent empty, and each record carries exactly
  // one Items entry. A numuser of "" gives <Numuser></Numuser>, a record that names no user.
  return "<Movimiento><Numalm>" + numalm + "</Numalm><Numuser>" + numuser + "</Numuser><Tipodoc>" +
         tipodoc + "</Tipodoc><Numcli></Numcli><Numprov></Numprov><Items><Numart>" +
         component_support::escape_xml(numart) + "</Numart><Cant>" + cant + "</Cant><Costo>" +
         costo +
         "</Costo><Pedimento></Pedimento><Fechaped></Fechaped><Aduana></Aduana>"
         "<Caducidad></Caducidad><Lote></Lote><Series></Series><Nseries></Nseries><Refer></Refer>"
         "<Obs></Obs></Items></Movimiento>";
}

std::string note_xml(const std::string& numalm, const std::string& numart, const std::string& cant,
                     const std::string& precio, const std::string& preciopub,
                     const std::string& numuser) {
  // The customer is fixed at 0, the seller at 1, the currency at P with exchange rate 1, and the
  // item discount at 0.
  return "<Nota><Numalm>" + numalm +
         "</Numalm><Numest></Numest><Numcli>0</Numcli><Numvend>1</Numvend><Numuser>" + numuser +
         "</Numuser><Divisa>P</Divisa><TC>1</TC><Items><Numart>" +
         component_support::escape_xml(numart) + "</Numart><Cantidad>" + cant +
         "</Cantidad><PrecioUnitario>" + precio + "</PrecioUnitario><PrecioPub>" + preciopub +
         "</PrecioPub><Firma></Firma><PjeDesc>0</PjeDesc><Codigo></Codigo><NumArtAb></"
         "NumArtAb><Divisa>P</Divisa><Obs></Obs>"
         "</Items><Cso><NumTarj></NumTarj></Cso></Nota>";
}

std::string search_xml(const std::string& q, const std::string& limit, const std::string& offset) {
  return "<Search><Q>" + component_support::escape_xml(q) + "</Q><Limit>" +
         component_support::escape_xml(limit) + "</Limit><Offset>" +
         component_support::escape_xml(offset) + "</Offset></Search>";
}

std::string stock_of(ErpInstance& erp, const std::string& numart, const std::string& numalm) {
  // The first row whose numalm matches wins. row.at throws std::out_of_range when a row lacks
  // numalm or existencia.
  for (const Row& row : erp.exec3(ops::kArtsGetExistenciaArtAlmacenes, numart).rows()) {
    if (row.at("numalm") == numalm) return row.at("existencia");
  }
  // With no row for the warehouse, the test fails non-fatally and gets an empty string, so
  // comparing it with an expected stock fails too.
  ADD_FAILURE() << "no stock row for " << numart << " in " << numalm;
  return {};
}

}  // namespace demo_erp_test
