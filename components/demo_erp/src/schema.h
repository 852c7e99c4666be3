// The tables of one company's database.
#pragma once

#include "sqlite_db.h"

namespace demo_erp {

// Creates every table of a new company (WAL mode included).
void CreateCompanySchema(Connection& connection);

// True when the database was made by CreateCompanySchema.
bool HasCompanySchema(Connection& connection);

}  // namespace demo_erp
