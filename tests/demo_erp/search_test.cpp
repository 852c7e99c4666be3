// Article search: whichever way the ERP finds the rows (reading the articles
// in order, or through its text index), the answer is the one that checking
// every article with LIKE gives.
#include <sqlite3.h>

#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

// A company's database opened directly, beside the ERP's own connections.
class Database {
 public:
  explicit Database(const std::string& company_folder) {
    std::string path = company_folder + "/velt.db";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path);
    }
    sqlite3_busy_timeout(db_, 15000);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close(db_); }

  // Runs one statement with text parameters; the rows, as texts.
  std::vector<std::vector<std::string>> query(const std::string& sql,
                                              const std::vector<std::string>& params = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(sql);
    for (size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    std::vector<std::vector<std::string>> rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
        const unsigned char* text = sqlite3_column_text(stmt, column);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(sql);
    return rows;
  }

  void run(const std::string& sql, const std::vector<std::string>& params = {}) {
    query(sql, params);
  }

  void insert_article(const std::string& numart, const std::string& codigo,
                      const std::string& descrip) {
    run("INSERT INTO articulos (numart, codigo, descrip, unidad, precio1, precio2, precio3, "
        "cant_mayoreo, costo, iva, linea) VALUES (?, ?, ?, 'PZA', 1000, 900, 800, 0, 500, 16, "
        "'PRUEBA')",
        {numart, codigo, descrip});
  }

  // The index exists and agrees, row by row, with the articles.
  void expect_index_in_step() {
    run("INSERT INTO articulos_busqueda (articulos_busqueda, rank) VALUES ('integrity-check', 1)");
  }

 private:
  [[noreturn]] void fail(const std::string& sql) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
  }

  sqlite3* db_ = nullptr;
};

using Listing = std::vector<std::pair<std::string, std::string>>;  // numart, descrip

// Every article checked with LIKE for every word of the upper-cased search
// text, in article number order, then paged.
Listing expected_listing(Database& db, const std::string& q, size_t limit, size_t offset) {
  std::string upper = q;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::istringstream words(upper);
  std::string sql = "SELECT numart, descrip FROM articulos WHERE 1";
  std::vector<std::string> patterns;
  std::string word;
  while (words >> word) {
    std::string pattern = "%";
    for (char c : word) {
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += c;
    }
    patterns.push_back(pattern + "%");
    std::string n = "?" + std::to_string(patterns.size());
    sql += " AND (numart LIKE " + n + " ESCAPE '\\' OR codigo LIKE " + n +
           " ESCAPE '\\' OR descrip LIKE " + n + " ESCAPE '\\')";
  }
  Listing all;
  for (const auto& row : db.query(sql + " ORDER BY numart", patterns)) {
    all.emplace_back(row[0], row[1]);
  }
  Listing page;
  for (size_t i = offset; i < all.size() && page.size() < limit; ++i) page.push_back(all[i]);
  return page;
}

Listing listed(ErpInstance& erp, const std::string& q, size_t limit, size_t offset) {
  Listing listing;
  CallResult result =
      erp.exec3(ops::kArtsList, search_xml(q, std::to_string(limit), std::to_string(offset)));
  EXPECT_TRUE(result.ok()) << q << ": " << result.source.value_or("");
  for (const Row& row : result.rows()) listing.emplace_back(row.at("numart"), row.at("descrip"));
  return listing;
}

void expect_same_listing(ErpInstance& erp, Database& db, const std::string& q, size_t limit,
                         size_t offset) {
  EXPECT_EQ(listed(erp, q, limit, offset), expected_listing(db, q, limit, offset))
      << "Q=\"" << q << "\" Limit=" << limit << " Offset=" << offset;
}

// Rare texts, numbered after the catalogue's FE00001... so that reading in
// order meets none of them early and the index finds them; added out of
// order, and one numbered before the catalogue.
void insert_fixture_articles(Database& db) {
  const std::vector<std::tuple<std::string, std::string, std::string>> articles = {
      {"ZA-100", "7509990000011", "MALLA 50% ALGODON"},
      {"ZA-101", "7509990000028", "MALLA 50 ALGODON"},
      {"ZA-102", "CINTA_3M", "CINTA AISLANTE NEGRA"},
      {"ZA-103", "CINTAX3M", "CINTA AISLANTE ROJA"},
      {"ZA-104", "7509990000035", "MANGUERA 3/4\" REFORZADA"},
      {"ZA-105", "7509990000042", "RUTA C:\\TEMP\\PIEZAS"},
      {"ZA-200", "7509990000059", "CAFÉ DE OLLA"},
      {"ZA-201", "7509990000066", "café de grano"},
      {"ZA-202", "7509990000073", "PIÑA COLADA ÑANDÚ"},
      {"ZA-203", "7509990000080", "piña natural"},
      {"ZA-204", "7509990000097", "PESA 5\u212AG"},  // KELVIN SIGN, not the letter K
      {"ZA-205", "7509990000103", "tornillo mariposa inoxidable"},
      {"ZA-206", "7509990000110", "ÁRBOL DE LEVAS"},
      {"ZB-305", "7509990000127", "RELOJ CHECADOR MODELO 5"},
      {"ZB-301", "7509990000134", "RELOJ CHECADOR MODELO 1"},
      {"ZB-303", "7509990000141", "RELOJ CHECADOR MODELO 3"},
      {"ZB-302", "7509990000158", "RELOJ CHECADOR MODELO 2"},
      {"ZB-304", "7509990000165", "RELOJ CHECADOR MODELO 4"},
      {"AA-300", "7509990000172", "CHECADOR BASICO"},
  };
  db.run("BEGIN");
  for (const auto& [numart, codigo, descrip] : articles) db.insert_article(numart, codigo, descrip);
  db.run("COMMIT");
}

class SearchTest : public ErpTest {};

TEST_F(SearchTest, AnswersAsCheckingEveryArticleWould) {
  Database db(root().Company("FERRETERIA"));
  insert_fixture_articles(db);
  auto erp = session("FERRETERIA");
  struct Case {
    std::string q;
    size_t limit, offset;
  };
  const std::vector<Case> cases = {
      // Common words: the page fills while reading in order.
      {"TUERCA", 20, 0},
      {"TUERCA", 5, 3},
      {"tuerca hexagonal", 20, 0},
      {"TUERCA INOXIDABLE", 100, 0},
      {"TUERCA 1/4", 100, 0},
      // Only words shorter than three characters: the index cannot answer.
      {"AC", 20, 0},
      {"1/ AC", 50, 0},
      {"Ñ", 20, 0},
      {"ÑA", 20, 0},  // two characters, three bytes
      // Long and short words together.
      {"TUERCA AC", 20, 0},
      {"TUERCA ZZ", 20, 0},
      {"MALLA 50", 20, 0},
      {"AL 50", 20, 0},
      // Nothing matches.
      {"ZZZZ", 20, 0},
      {"TUERCA ZZZZ", 20, 0},
      // LIKE's wildcards, the escape character and quotes are plain text.
      {"50%", 20, 0},
      {"%", 20, 0},
      {"%%%", 20, 0},
      {"_", 20, 0},
      {"___", 20, 0},
      {"CINTA_3M", 20, 0},
      {"TA_3", 20, 0},
      {"3/4\"", 20, 0},
      {"\"", 20, 0},
      {"C:\\TEMP", 20, 0},
      {"\\", 20, 0},
      // Accented letters match only as written; ASCII letters in any case.
      {"CAFÉ", 20, 0},
      {"café", 20, 0},
      {"CAF", 20, 0},
      {"PIÑA", 20, 0},
      {"piña", 20, 0},
      {"ÑANDÚ", 20, 0},
      {"ÁRB", 20, 0},  // three characters, four bytes
      {"árbol", 20, 0},
      {"ESPAÑOLA", 50, 0},
      {"española", 50, 0},
      {"5KG", 20, 0},
      {"5\u212AG", 20, 0},
      {"mariposa INOX", 50, 0},
      // Number and bar code, and paging through what the index finds.
      {"ZA-10", 2, 2},
      {"ZA-10", 20, 5},
      {"ZA-10", 20, 10},
      {"7509990000042", 5, 0},
      {"750999000", 3, 1},
      {"CINTA AISLANTE", 1, 0},
      {"CINTA AISLANTE", 1, 1},
      {"CINTA AISLANTE", 1, 2},
      {"RELOJ", 20, 0},
      {"RELOJ", 2, 0},
      {"RELOJ", 2, 1},
      {"RELOJ", 2, 4},
      {"RELOJ", 20, 6},
      {"RELOJ CHECADOR", 3, 2},
      {"CHECADOR", 3, 0},
      {"CHECADOR", 3, 3},
      {"RELOJ", 0, 0},
      // No text: every article, in order.
      {"", 20, 0},
      {"", 5, 415},
  };
  for (const Case& c : cases) expect_same_listing(*erp, db, c.q, c.limit, c.offset);
  // The fixture really is in the answers, not just absent from both sides.
  EXPECT_EQ(listed(*erp, "CINTA_3M", 20, 0), (Listing{{"ZA-102", "CINTA AISLANTE NEGRA"}}));
  EXPECT_EQ(listed(*erp, "RELOJ", 3, 1), (Listing{{"ZB-302", "RELOJ CHECADOR MODELO 2"},
                                                  {"ZB-303", "RELOJ CHECADOR MODELO 3"},
                                                  {"ZB-304", "RELOJ CHECADOR MODELO 4"}}));
  EXPECT_EQ(listed(*erp, "ÁRB", 20, 0), (Listing{{"ZA-206", "ÁRBOL DE LEVAS"}}));
  db.expect_index_in_step();
}

TEST_F(SearchTest, FindsArticlesByTextWrittenAfterTheIndexExists) {
  Database db(root().Company("FERRETERIA"));
  auto erp = session("FERRETERIA");
  ASSERT_TRUE(listed(*erp, "SERRUCHO", 20, 0).empty());

  db.insert_article("ZA-300", "7509990000301", "SERRUCHO DE PODA");
  EXPECT_EQ(listed(*erp, "SERRUCHO", 20, 0), (Listing{{"ZA-300", "SERRUCHO DE PODA"}}));

  db.run("UPDATE articulos SET descrip = 'ZUMBADOR VIEJO' WHERE numart = 'FE00001'");
  EXPECT_EQ(listed(*erp, "ZUMBADOR", 20, 0), (Listing{{"FE00001", "ZUMBADOR VIEJO"}}));
  db.run("UPDATE articulos SET descrip = 'ZUMBADOR NUEVO' WHERE numart = 'FE00001'");
  EXPECT_TRUE(listed(*erp, "VIEJO", 20, 0).empty());
  EXPECT_EQ(listed(*erp, "ZUMBADOR NUEVO", 20, 0), (Listing{{"FE00001", "ZUMBADOR NUEVO"}}));
  // A change to a column that is not searched keeps the article found.
  db.run("UPDATE articulos SET precio1 = precio1 + 100 WHERE numart = 'FE00001'");
  EXPECT_EQ(listed(*erp, "NUEVO", 20, 0), (Listing{{"FE00001", "ZUMBADOR NUEVO"}}));

  db.run("UPDATE articulos SET codigo = 'QWERTY-42' WHERE numart = 'ZA-300'");
  EXPECT_EQ(listed(*erp, "QWERTY", 20, 0), (Listing{{"ZA-300", "SERRUCHO DE PODA"}}));
  EXPECT_TRUE(listed(*erp, "7509990000301", 20, 0).empty());

  db.run("DELETE FROM articulos WHERE numart = 'ZA-300'");
  EXPECT_TRUE(listed(*erp, "SERRUCHO", 20, 0).empty());
  db.expect_index_in_step();
}

TEST_F(SearchTest, CompanyMadeBeforeTheIndexGetsItWhenOpened) {
  Database db(root().Company("FERRETERIA"));
  db.run("DROP TRIGGER articulos_busqueda_ai");
  db.run("DROP TRIGGER articulos_busqueda_ad");
  db.run("DROP TRIGGER articulos_busqueda_au");
  db.run("DROP TABLE articulos_busqueda");
  insert_fixture_articles(db);  // written while there was no index

  auto erp = session("FERRETERIA");
  db.expect_index_in_step();  // fails when there is no index at all
  for (const char* q : {"CINTA AISLANTE", "ÁRB", "ZZZZ", "TUERCA"}) {
    expect_same_listing(*erp, db, q, 20, 0);
  }
  EXPECT_EQ(listed(*erp, "ÁRB", 20, 0), (Listing{{"ZA-206", "ÁRBOL DE LEVAS"}}));
  // And it is kept in step from then on.
  db.insert_article("ZA-301", "7509990000318", "SERRUCHO DE PODA");
  EXPECT_EQ(listed(*erp, "SERRUCHO", 20, 0), (Listing{{"ZA-301", "SERRUCHO DE PODA"}}));
  db.expect_index_in_step();
}

}  // namespace
}  // namespace demo_erp_test
