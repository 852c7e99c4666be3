// Look-ups shared by the business areas: articles, warehouses, users,
// company settings, and the text search of lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "component_support/sqlite.h"
#include "xml_answer.h"

namespace demo_erp {

struct Article {
  std::string numart, codigo, descrip, unidad, unidad_alt;
  int64_t factor_alt = 0;
  int64_t precio[3] = {0, 0, 0};  // cents: public, wholesale, distributor
  int64_t cant_mayoreo = 0;       // thousandths
  int64_t costo = 0;
  int64_t iva = 0;  // percent
  std::string linea, foto;
};

// The columns of articulos that read_article reads from a row, in its order.
extern const char* const kArticleColumns;
inline constexpr int kArticleColumnCount = 14;
Article read_article(const component_support::Statement& row);

// By article number first, then by bar code.
std::optional<Article> find_article(component_support::Connection& db, std::string_view key);
Article require_article(component_support::Connection& db, std::string_view key);

void require_warehouse(component_support::Connection& db, std::string_view numalm);
void require_user(component_support::Connection& db, std::string_view numuser);

// Total stock of an article over every warehouse, in thousandths.
int64_t total_stock(component_support::Connection& db, std::string_view numart);
int64_t stock_in(component_support::Connection& db, std::string_view numart,
                 std::string_view numalm);

std::string config_value(component_support::Connection& db, std::string_view key);
bool config_flag(component_support::Connection& db, std::string_view key);

// A LIKE pattern matching text that contains `needle` literally ('\' escapes).
std::string contains_pattern(std::string_view needle);

// The summary row of an article in lists and look-ups.
Row article_row(component_support::Connection& db, const Article& article);

}  // namespace demo_erp
