// The tables of one company's database.
#pragma once

#include "sqlite_db.h"

namespace demo_erp {

// Creates every table of a new company (WAL mode included).
void CreateCompanySchema(Connection& connection);

// True when the database was made by CreateCompanySchema.
bool HasCompanySchema(Connection& connection);

// Makes the article search index of a company created before it existed, and
// fills it. False when it is missing and cannot be made (a read-only file, a
// SQLite without FTS5): searches then read the articles as they did before.
bool EnsureArticleSearchIndex(Connection& connection);

}  // namespace demo_erp
