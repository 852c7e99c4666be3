// Stock entries, exits and sales, and the business rules that refuse them.
#include <ctime>

#include "component_support/xml_escape.h"
#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

class StockTest : public ErpTest {};

// The first article of the list with stock in warehouse 1.
std::string article_with_stock(ErpInstance& erp, const std::string& company_prefix) {
  auto rows = erp.exec3(ops::kArtsList, search_xml(company_prefix, "50", "0")).rows();
  for (const Row& row : rows) {
    if (std::stod(stock_of(erp, row.at("numart"), "1")) > 0) return row.at("numart");
  }
  // ADD_FAILURE does not stop the test, so the caller goes on with an empty article number and its
  // later calls fail on their own.
  ADD_FAILURE() << "no article with stock";
  return {};
}

double Number(const std::string& text) {
  return std::stod(text);
}

TEST_F(StockTest, EntriesExitsAndSalesChangeTheStockOfTheirWarehouse) {
  auto erp = session("FERRETERIA");
  std::string numart = article_with_stock(*erp, "FE");
  // The warehouse 1 stock is kept as a number for arithmetic checks, while the warehouse 2 stock
  // stays as text so that it can be compared exactly.
  double before = Number(stock_of(*erp, numart, "1"));
  std::string other_before = stock_of(*erp, numart, "2");

  // Stock after each step, traced from before: entry of 5 gives before + 5, exit of 2.5 gives
  // before + 2.5, and a note selling 1 gives before + 1.5.
  ASSERT_TRUE(
      erp->exec3(ops::kMovimientosCreateEntrada, movement_xml("EC", "1", numart, "5")).ok());
  EXPECT_DOUBLE_EQ(Number(stock_of(*erp, numart, "1")), before + 5);
  ASSERT_TRUE(
      erp->exec3(ops::kMovimientosCreateSalida, movement_xml("SM", "1", numart, "2.5")).ok());
  EXPECT_DOUBLE_EQ(Number(stock_of(*erp, numart, "1")), before + 2.5);
  auto note = erp->exec3(ops::kNotasCreate, note_xml("1", numart, "1")).rows();
  ASSERT_EQ(note.size(), 1u);
  EXPECT_FALSE(note[0].at("numdoc").empty());
  EXPECT_DOUBLE_EQ(Number(stock_of(*erp, numart, "1")), before + 1.5);
  // All three documents name warehouse 1, so warehouse 2 must read exactly as it did before.
  EXPECT_EQ(stock_of(*erp, numart, "2"), other_before);

  // Empty Tipodoc and Es leave the history unfiltered, and Limit 3 keeps only the three movements
  // just made.
  std::string search = "<Search><Numart>" + numart +
                       "</Numart><Tipodoc></Tipodoc><Es></Es><Limit>3</Limit><Offset>0</Offset>"
                       "</Search>";
  auto history = erp->exec3(ops::kMovimientosListMinvXart, search).rows();
  // The newest movement comes first: SV for the note, then SM, then EC. Its existencia is the
  // stock after that sale.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].at("tipodoc"), "SV");
  EXPECT_EQ(history[1].at("tipodoc"), "SM");
  EXPECT_EQ(history[2].at("tipodoc"), "EC");
  EXPECT_DOUBLE_EQ(Number(history[0].at("existencia")), before + 1.5);
}

TEST_F(StockTest, ExitBeyondStockIsRefusedOnlyWhereTheCompanyForbidsIt) {
  // FERRETERIA forbids stock going below zero and FARMACIA allows it, for plain exits and for
  // sales alike.
  struct Case {
    std::string company, prefix;
    bool sale;
    bool allowed;
  } cases[] = {{"FERRETERIA", "FE", false, false},
               {"FERRETERIA", "FE", true, false},
               {"FARMACIA", "FA", false, true},
               {"FARMACIA", "FA", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.company + (c.sale ? " sale" : " exit"));
    auto erp = session(c.company);
    std::string numart = article_with_stock(*erp, c.prefix);
    double before = Number(stock_of(*erp, numart, "1"));
    // One more than the whole part of the stock is always above it, e.g. 7.5 gives "8" and 3 gives
    // "4".
    std::string too_many = std::to_string(static_cast<int>(before) + 1);
    CallResult result = c.sale ? erp->exec3(ops::kNotasCreate, note_xml("1", numart, too_many))
                               : erp->exec3(ops::kMovimientosCreateSalida,
                                            movement_xml("SA", "1", numart, too_many));
    if (c.allowed) {
      EXPECT_TRUE(result.ok()) << result.source.value_or("");
      // An allowed exit leaves negative stock, e.g. 3 - 4 = -1.
      EXPECT_DOUBLE_EQ(Number(stock_of(*erp, numart, "1")), before - std::stod(too_many));
    } else {
      EXPECT_EQ(result.status, VELT_DISP_E_EXCEPTION);
      // rfind at position 0 returning 0 means the message starts with this text, whatever detail
      // follows.
      EXPECT_EQ(result.source.value_or("").rfind("Existencia insuficiente", 0), 0u);
      // A refused exit or sale must leave the stock exactly where it was.
      EXPECT_DOUBLE_EQ(Number(stock_of(*erp, numart, "1")), before);
    }
  }
}

TEST_F(StockTest, AFrozenYearRefusesNewMovementsAndNotes) {
  auto erp = session("FERRETERIA");
  std::string numart = article_with_stock(*erp, "FE");
  // The current local year, from tm_year, which counts years since 1900.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string year = std::to_string(local.tm_year + 1900);

  // Freezing takes the year as plain text and answers the text "OK".
  CallResult freeze = erp->exec3(ops::kCongelarDocumMovim, year);
  ASSERT_TRUE(freeze.ok());
  EXPECT_EQ(freeze.text, "OK");
  std::string before = stock_of(*erp, numart, "1");
  CallResult entry =
      erp->exec3(ops::kMovimientosCreateEntrada, movement_xml("EC", "1", numart, "1"));
  EXPECT_EQ(entry.status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(entry.source, "El ejercicio " + year + " esta congelado");
  EXPECT_EQ(erp->exec3(ops::kNotasCreate, note_xml("1", numart, "1")).status,
            VELT_DISP_E_EXCEPTION);
  // Neither refused document may have moved the stock.
  EXPECT_EQ(stock_of(*erp, numart, "1"), before);

  // A year that is not a number is refused, and so is next year (tm_year + 1901), which has not
  // begun.
  EXPECT_EQ(erp->exec3(ops::kCongelarDocumMovim, "20x5").status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(erp->exec3(ops::kCongelarDocumMovim, std::to_string(local.tm_year + 1901)).status,
            VELT_DISP_E_EXCEPTION);
}

// Every case is refused with an exception whose source is the exact message shown.
TEST_F(StockTest, RequestsTheErpCannotServeAreRefusedWithAMessage) {
  struct Case {
    ops::Operation op;
    std::string param, source;
  } cases[] = {
      {ops::kArtsList, search_xml("", "abc", "0"), "Limit debe ser un numero entero"},
      {ops::kArtsList, search_xml("", "20", "-1"), "Offset debe ser un numero entero"},
      {ops::kClientesList, search_xml("", "1e3", "0"), "Limit debe ser un numero entero"},
      {ops::kProveedoresList, search_xml("", "20", "x"), "Offset debe ser un numero entero"},
      {ops::kHistPrecList, search_xml("", "2; DROP TABLE articulos", "0"),
       "Limit debe ser un numero entero"},
      {ops::kArtsGet, "NOEXISTE", "No existe el articulo NOEXISTE"},
      {ops::kArtsGetExistenciaArtAlmacenes, "NOEXISTE", "No existe el articulo NOEXISTE"},
      {ops::kMovimientosCreateEntrada, movement_xml("EC", "1", "NO,EXISTE", "1"),
       "No existe el articulo NO EXISTE"},
      {ops::kMovimientosCreateEntrada, movement_xml("SA", "1", "FE00001", "1"),
       "El tipo de movimiento SA no es de entrada"},
      {ops::kMovimientosCreateSalida, movement_xml("SA", "7", "FE00001", "1"),
       "No existe el almacen 7"},
      // Quantities and amounts that would turn a document around.
      {ops::kMovimientosCreateEntrada, movement_xml("EC", "1", "FE00001", "-2"),
       "La cantidad debe ser mayor a cero en FE00001"},
      {ops::kMovimientosCreateEntrada, movement_xml("EC", "1", "FE00001", "1", "-5"),
       "El costo no puede ser negativo en FE00001"},
      {ops::kNotasCreate, note_xml("1", "FE00001", "0"),
       "La cantidad debe ser mayor a cero en FE00001"},
      {ops::kNotasCreate, note_xml("1", "FE00001", "1", "-1000"),
       "El precio no puede ser negativo en FE00001"},
      {ops::kNotasCreate, note_xml("1", "FE00001", "1", "10", "0"),
       "Precio publico requerido en FE00001"},
      {ops::kTomainvV1Create,
       "<TomaInvV1><NumAlm>1</NumAlm><NumDoc>D1</NumDoc><Items><NumArt>FE00001</NumArt>"
       "<Cant>-1</Cant></Items></TomaInvV1>",
       "Cantidad no valida en FE00001"},
      {ops::kArtsList,
       "<!DOCTYPE Search [<!ENTITY a \"aaaa\">]><Search><Q>&a;</Q><Limit>1</Limit>"
       "<Offset>0</Offset></Search>",
       "Parametro XML no valido"},
      {ops::kArtsList, "<Search><Q>", "Parametro XML no valido"},
  };
  // All cases share one session, and the final list checks that the session still serves requests
  // after the refusals.
  auto erp = session("FERRETERIA");
  for (const Case& c : cases) {
    CallResult result = erp->exec3(c.op, c.param);
    EXPECT_EQ(result.status, VELT_DISP_E_EXCEPTION) << c.op.method << " " << c.param;
    EXPECT_EQ(result.source, c.source) << c.op.method << " " << c.param;
  }
  EXPECT_EQ(erp->exec3(ops::kArtsList, search_xml("", "5", "0")).rows().size(), 5u);
}

// A note is worth what its lines come to as the ERP prices them; a line
// may be given away, never paid back.
TEST_F(StockTest, ANoteIsTheSumOfItsLines) {
  // Exits beyond stock are allowed here, so no note fails for lack of stock.
  auto erp = session("FARMACIA");  // exits beyond stock allowed
  struct Case {
    std::string cant, precio, total;
  } cases[] = {{"3", "0.01", "0.03"}, {"2", "0", "0.00"}, {"1.5", "10", "15.00"}};
  for (const Case& c : cases) {
    auto note = erp->exec3(ops::kNotasCreate, note_xml("1", "FA00001", c.cant, c.precio)).rows();
    ASSERT_EQ(note.size(), 1u) << c.precio;
    EXPECT_EQ(note[0].at("total"), c.total) << c.cant << " x " << c.precio;
  }
}

TEST_F(StockTest, ArticleSearchMatchesEveryWordInCodeOrDescriptionAndPages) {
  auto erp = session("FERRETERIA");
  auto nuts = erp->exec3(ops::kArtsList, search_xml("TUERCA", "100", "0")).rows();
  ASSERT_GE(nuts.size(), 3u);
  for (const Row& row : nuts) EXPECT_NE(row.at("descrip").find("TUERCA"), std::string::npos);

  // Offset 2 with Limit 2 must start at the third row of the full list, so the list order has to
  // be the same from one call to the next.
  auto first = erp->exec3(ops::kArtsList, search_xml("TUERCA", "2", "0")).rows();
  auto second = erp->exec3(ops::kArtsList, search_xml("TUERCA", "2", "2")).rows();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].at("numart"), nuts[2].at("numart"));

  // Adding a second word narrows the result, because a row must match every word.
  auto narrowed = erp->exec3(ops::kArtsList, search_xml("TUERCA INOXIDABLE", "100", "0")).rows();
  EXPECT_LT(narrowed.size(), nuts.size());
  for (const Row& row : narrowed)
    EXPECT_NE(row.at("descrip").find("INOXIDABLE"), std::string::npos);

  // Searching by an article's codigo finds only that article.
  auto by_code = erp->exec3(ops::kArtsList, search_xml(nuts[0].at("codigo"), "5", "0")).rows();
  ASSERT_EQ(by_code.size(), 1u);
  EXPECT_EQ(by_code[0].at("numart"), nuts[0].at("numart"));
  // Wildcards of LIKE are literal text here.
  EXPECT_TRUE(erp->exec3(ops::kArtsList, search_xml("%", "5", "0")).rows().empty());
}

TEST_F(StockTest, TextWithMarkupSurvivesTheRoundTrip) {
  auto erp = session("FERRETERIA");
  // The name holds an apostrophe, an ampersand, double quotes, angle brackets, a comma and a tab.
  // It is escaped for the XML request, and both the create reply and a later read must give it
  // back unescaped.
  std::string name = "O'Brien & \"Hijos\" <S.A.>, tab\there";
  std::string xml = "<Cliente><NumCli></NumCli><Nombre>" + component_support::escape_xml(name) +
                    "</Nombre><Telefono></Telefono><Email></Email><Rfc></Rfc><IdRegimen>"
                    "</IdRegimen><Calle></Calle><NumExt></NumExt><NumInt></NumInt><Colonia>"
                    "</Colonia><Ciudad></Ciudad><Estado></Estado><CP></CP><Pais></Pais></Cliente>";
  auto created = erp->exec3(ops::kClientesCreate, xml).rows();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].at("nombre"), name);
  auto read = erp->exec3(ops::kClientesGet, created[0].at("numcli")).rows();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].at("nombre"), name);
}

}  // namespace
}  // namespace demo_erp_test
