// The tables of one company's database.
#pragma once

#include "component_support/sqlite.h"

namespace demo_erp {

// Creates every table of a new company (WAL mode included).
void create_company_schema(component_support::Connection& connection);

// True when the database was made by create_company_schema.
bool has_company_schema(component_support::Connection& connection);

// Makes the article search index of a company created before it existed, and
// fills it. False when it is missing and cannot be made (a read-only file, a
// SQLite without FTS5): searches then read the articles as they did before.
bool ensure_article_search_index(component_support::Connection& connection);

}  // namespace demo_erp
