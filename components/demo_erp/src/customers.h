// Customers of the company, shared by the customer methods and the loyalty
// module (which creates customers for loyalty cards).
#pragma once

#include <string>
#include <vector>

#include "component_support/sqlite.h"
#include "xml_answer.h"

namespace demo_erp {

struct Customer {
  std::string numcli, nombre, telefono, email, rfc, idregimen, calle, numext, numint, colonia,
      ciudad, estado, cp, pais, tarjeta;
};

// Inserts the customer, numbering it when numcli is empty; refuses a number
// already in use. Returns the number.
std::string insert_customer(component_support::Connection& db, Customer customer);
std::vector<Row> customer_rows(component_support::Connection& db, const std::string& numcli);

// Next free number of a numbered table ("clientes"/"numcli", ...).
std::string next_number(component_support::Connection& db, const char* table, const char* column);

}  // namespace demo_erp
