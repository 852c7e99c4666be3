// The inventory routes against the demo ERP: searching, reading, pictures,
// stock, price history, movements that really move the stock, count
// documents and single counts, and a frozen year.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ctime>
#include <fstream>
#include <sstream>

#include "contract/contract_fixture.h"

namespace velt::testing {
namespace {

namespace json = boost::json;

// Adds helpers that build movement bodies, read the stock route, read files and give the current
// year; each test logs in for itself.
class InventarioContract : public ContractFixture {
 protected:
  // The body's "result" as a JSON value; fails the test when there is none.
  static json::value result_of(const Reply& r) { return json::parse(Result(r)); }

  // The stock of an article per warehouse number, as the stock route gives it.
  std::map<std::string, std::string> stock(const std::string& numart, const std::string& token) {
    const Reply r = get("/api/v4/inventario/articulo/existencias/" + numart, token);
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::string> stock;
    const json::value rows = result_of(r);
    // A result that is not an array gives an empty map; a caller's operator[] then yields "", and
    // std::stod on that throws std::invalid_argument.
    if (!rows.is_array()) return stock;
    for (const json::value& row : rows.as_array()) {
      const json::value& e = row.at("existencia");
      // The quantity may arrive as a JSON string or a number, and numbers are serialized, so every
      // value is text for std::stod; both 12 and "12" become "12".
      stock[std::string(row.at("numalm").as_string())] =
          e.is_string() ? std::string(e.as_string()) : json::serialize(e);
    }
    return stock;
  }

  // One item in warehouse 1 for user 1 at cost 10; cant is spliced in unquoted, so it must be a
  // numeric literal: ("EA","FE00001","5") gives ...,"cant":5,"costo":10}]}.
  static std::string movement(const std::string& tipodoc, const std::string& numart,
                              const std::string& cant) {
    return R"({"numalm":"1","numuser":"1","tipodoc":")" + tipodoc + R"(","items":[{"numart":")" +
           numart + R"(","cant":)" + cant + R"(,"costo":10}]})";
  }

  // A missing file yields an empty string, which the picture test asserts against.
  static std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // tm_year counts years since 1900; localtime_r fills a caller-owned struct and uses local time.
  static int this_year() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  }
};

TEST_F(InventarioContract, SearchAnArticleItsPictureStockAndPriceHistory) {
  const std::string token = log_in_as("FERRETERIA");

  const Reply found = get("/api/v4/inventario/articulos?q=tuerca&limit=50", token);
  ASSERT_EQ(found.status, 200) << found.body;
  const json::value rows = result_of(found);
  ASSERT_TRUE(rows.is_array()) << found.body;
  ASSERT_FALSE(rows.as_array().empty());
  std::string numart, foto;
  // The query is lowercase and the descriptions are checked in uppercase, so the search must match
  // regardless of case; the first row with a non-empty picture is kept.
  for (const json::value& row : rows.as_array()) {
    EXPECT_NE(std::string(row.at("descrip").as_string()).find("TUERCA"), std::string::npos);
    if (foto.empty() && !row.at("foto").as_string().empty()) {
      numart = std::string(row.at("numart").as_string());
      foto = std::string(row.at("foto").as_string());
    }
  }
  ASSERT_FALSE(foto.empty()) << "no nut with a picture: " << found.body;

  const Reply one = get("/api/v4/inventario/articulo-search/" + numart, token);
  ASSERT_EQ(one.status, 200) << one.body;
  const json::value article = result_of(one);
  // The single-article route still answers with an array, here of exactly one row.
  ASSERT_EQ(article.as_array().size(), 1u);
  EXPECT_EQ(article.as_array()[0].at("numart").as_string(), numart);
  EXPECT_EQ(article.as_array()[0].at("foto").as_string(), foto);

  const Reply picture = get("/api/v4/inventario/articulo/foto/" + numart, token);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.content_type, "image/png");
  EXPECT_FALSE(picture.header("Last-Modified").empty());
  const std::string bytes = file_bytes(root() + "/FERRETERIA/FOTOS/" + foto);
  ASSERT_FALSE(bytes.empty());
  // Compared inside EXPECT_TRUE so that a failure does not print the binary bytes.
  EXPECT_TRUE(picture.body == bytes) << "the picture is not the file's bytes";

  const auto by_warehouse = stock(numart, token);
  // The demo article is expected in exactly warehouses 1 and 2.
  EXPECT_EQ(by_warehouse.size(), 2u);
  EXPECT_TRUE(by_warehouse.count("1") && by_warehouse.count("2"));

  // The price history of the nuts, newest first.
  const Reply history = get("/api/v4/historialprecios?q=tuerca&limit=5", token);
  ASSERT_EQ(history.status, 200) << history.body;
  const json::value prices = result_of(history);
  ASSERT_TRUE(prices.is_array()) << history.body;
  // Only the cap of 5 and the content are checked here, not the order.
  EXPECT_LE(prices.as_array().size(), 5u);
  for (const json::value& row : prices.as_array()) {
    EXPECT_NE(std::string(row.at("descrip").as_string()).find("TUERCA"), std::string::npos);
    EXPECT_TRUE(row.at("precio").is_number()) << history.body;
  }

  const Reply unknown = get("/api/v4/inventario/articulo-search/NO-EXISTE", token);
  // An unknown article is a 400 in the error envelope, as is its picture.
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_EQ(get("/api/v4/inventario/articulo/foto/NO-EXISTE", token).status, 400);
}

TEST_F(InventarioContract, EntriesAndExitsMoveTheStock) {
  const std::string token = log_in_as("FERRETERIA");
  // The filter is given as lowercase "e", and each returned type must report "E".
  const Reply tipos = get("/api/v4/movimientos/tipos?es=e", token);
  ASSERT_EQ(tipos.status, 200) << tipos.body;
  const json::value types = result_of(tipos);
  for (const json::value& row : types.as_array()) {
    EXPECT_EQ(row.at("es").as_string(), "E");
  }

  // Later checks are relative to this reading, so the demo quantity may change: a reading of 10
  // must become 15 after the entry of 5 and 13 after the exit of 2.
  const std::string before = stock("FE00001", token)["1"];
  const Reply entrada = post("/api/v4/movimientos/entrada", movement("EA", "FE00001", "5"), token);
  ASSERT_EQ(entrada.status, 201) << entrada.body;
  // A successful entry answers with a single string as its result.
  EXPECT_TRUE(result_of(entrada).is_string());
  const std::string after_entry = stock("FE00001", token)["1"];
  EXPECT_EQ(std::stod(after_entry), std::stod(before) + 5) << before << " → " << after_entry;

  const Reply salida = post("/api/v4/movimientos/salida", movement("SA", "FE00001", "2"), token);
  ASSERT_EQ(salida.status, 201) << salida.body;
  EXPECT_EQ(std::stod(stock("FE00001", token)["1"]), std::stod(before) + 3);

  // The lowercase article number still matches FE00001; the list is newest first, so the exit
  // comes before the entry, and limit 2 leaves out older demo movements.
  const Reply list = get("/api/v4/movimientos/?numart=fe00001&limit=2", token);
  ASSERT_EQ(list.status, 200) << list.body;
  const json::value list_rows = result_of(list);
  const json::array& moves = list_rows.as_array();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].at("tipodoc").as_string(), "SA");
  EXPECT_EQ(moves[1].at("tipodoc").as_string(), "EA");

  // The hardware store refuses to sell what it does not hold.
  const Reply beyond =
      post("/api/v4/movimientos/salida", movement("SA", "FE00001", "1000000"), token);
  // The refused exit leaves the stock where the earlier exit put it.
  EXPECT_EQ(beyond.status, 400) << beyond.body;
  EXPECT_EQ(std::stod(stock("FE00001", token)["1"]), std::stod(before) + 3);

  // The user is the session's; the movement type is still the client's to give.
  const Reply invalid = post("/api/v4/movimientos/entrada", R"({"numalm":"1"})", token);
  // The body has no items and no user, and the only complaint is the missing type.
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body, R"({"result":null,"error":"Tipodoc requerido"})");
}

TEST_F(InventarioContract, ThePharmacyLetsTheStockGoBelowZero) {
  const std::string token = log_in_as("FARMACIA");
  const std::string before = stock("FA00001", token)["1"];
  // Selling ten more than is held: a reading of 4 sends 14, which std::to_string writes as
  // "14.000000", still a valid JSON number.
  const double beyond = std::stod(before) + 10;
  const Reply salida =
      post("/api/v4/movimientos/salida", movement("SA", "FA00001", std::to_string(beyond)), token);
  ASSERT_EQ(salida.status, 201) << salida.body;
  // The stock must land exactly ten below zero.
  EXPECT_EQ(std::stod(stock("FA00001", token)["1"]), -10);
}

TEST_F(InventarioContract, CountDocumentsAndSingleCounts) {
  const std::string token = log_in_as("FERRETERIA");
  const Reply created = post(
      "/api/v4/inventario/tomainvv1",
      R"({"numalm":"1","numdoc":"CONTEO1","items":[{"numart":"FE00001","cant":3},{"numart":"FE00002","cant":4.5}]})",
      token);
  // One result row per counted item.
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(result_of(created).as_array().size(), 2u);

  // The listing has one row per document, and its cant is the sum of the lines: 3 + 4.5 = 7.5.
  const Reply listed = get("/api/v4/inventario/tomainvv1?q=conteo", token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json::value doc_rows = result_of(listed);
  const json::array& docs = doc_rows.as_array();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].at("numdoc").as_string(), "CONTEO1");
  // The whole count comes without a decimal point and is still a number.
  EXPECT_TRUE(docs[0].at("cant").is_number()) << listed.body;
  // to_number<double> accepts an integer or a double, so the comparison holds whichever form the
  // server sends.
  EXPECT_EQ(docs[0].at("cant").to_number<double>(), 7.5);

  const Reply read = get("/api/v4/inventario/tomainvv1/CONTEO1", token);
  ASSERT_EQ(read.status, 200) << read.body;
  const json::value line_rows = result_of(read);
  const json::array& lines = line_rows.as_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("cant").to_number<double>(), 3);
  EXPECT_EQ(lines[1].at("cant").to_number<double>(), 4.5);

  // The PUT replaces the lines: afterwards only FE00001 with 9 remains, and FE00002 is gone.
  const Reply updated = put("/api/v4/inventario/tomainvv1/CONTEO1",
                            R"({"numalm":"1","items":[{"numart":"FE00001","cant":9}]})", token);
  ASSERT_EQ(updated.status, 200) << updated.body;
  const Reply reread = get("/api/v4/inventario/tomainvv1/CONTEO1", token);
  const json::value reread_rows = result_of(reread);
  ASSERT_EQ(reread_rows.as_array().size(), 1u);
  EXPECT_EQ(reread_rows.as_array()[0].at("cant").to_number<double>(), 9);

  const Reply added = post(
      "/api/v4/inventario/tomainvv2",
      R"({"numart":"FE00001","ubica":"PASILLO 3","cantidad":6,"numuser":"1","numalm":"1"})", token);
  ASSERT_EQ(added.status, 201) << added.body;
  const Reply counts = get("/api/v4/inventario/tomainvv2?q=FE00001&numalm=1", token);
  ASSERT_EQ(counts.status, 200) << counts.body;
  const json::value count_rows = result_of(counts);
  const json::array& conteos = count_rows.as_array();
  ASSERT_EQ(conteos.size(), 1u);
  EXPECT_EQ(conteos[0].at("ubica").as_string(), "PASILLO 3");
  // The single count returns cantidad as the string "6", although it was sent as a number.
  EXPECT_EQ(conteos[0].at("cantidad").as_string(), "6");
}

TEST_F(InventarioContract, AFrozenYearRefusesANewMovement) {
  const std::string token = log_in_as("FERRETERIA");
  const std::string year = std::to_string(this_year());
  // This freezes the current year's documents and movements, so an entry dated today must then be
  // refused.
  const Reply frozen = get("/api/v4/congelarDocumMovim/" + year, token);
  ASSERT_EQ(frozen.status, 200) << frozen.body;
  EXPECT_EQ(frozen.body, R"({"result":"OK","error":null})");
  EXPECT_EQ(get("/api/v4/congelarMinv/" + year, token).status, 200);

  const Reply entrada = post("/api/v4/movimientos/entrada", movement("EA", "FE00001", "1"), token);
  EXPECT_EQ(entrada.status, 400);
  // The ERP's text names the frozen year.
  EXPECT_EQ(entrada.body,
            R"({"result":null,"error":"El ejercicio )" + year + R"( esta congelado"})");

  // The next year cannot be frozen yet.
  const Reply future = get("/api/v4/congelarMinv/" + std::to_string(this_year() + 1), token);
  EXPECT_EQ(future.status, 400) << future.body;
}

}  // namespace
}  // namespace velt::testing
