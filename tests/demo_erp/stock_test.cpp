// Stock entries, exits and sales, and the business rules that refuse them.
#include <ctime>

#include "component_support/xml_escape.h"
#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

class StockTest : public ErpTest {};

// The first article of the list with stock in warehouse 1.
std::string ArticleWithStock(ErpInstance& erp, const std::string& company_prefix) {
  auto rows = erp.Exec3(ops::kArtsList, SearchXml(company_prefix, "50", "0")).Rows();
  for (const Row& row : rows) {
    if (std::stod(StockOf(erp, row.at("numart"), "1")) > 0) return row.at("numart");
  }
  ADD_FAILURE() << "no article with stock";
  return {};
}

double Number(const std::string& text) {
  return std::stod(text);
}

TEST_F(StockTest, EntriesExitsAndSalesChangeTheStockOfTheirWarehouse) {
  auto erp = Session("FERRETERIA");
  std::string numart = ArticleWithStock(*erp, "FE");
  double before = Number(StockOf(*erp, numart, "1"));
  std::string other_before = StockOf(*erp, numart, "2");

  ASSERT_TRUE(erp->Exec3(ops::kMovimientosCreateEntrada, MovementXml("EC", "1", numart, "5")).ok());
  EXPECT_DOUBLE_EQ(Number(StockOf(*erp, numart, "1")), before + 5);
  ASSERT_TRUE(
      erp->Exec3(ops::kMovimientosCreateSalida, MovementXml("SM", "1", numart, "2.5")).ok());
  EXPECT_DOUBLE_EQ(Number(StockOf(*erp, numart, "1")), before + 2.5);
  auto note = erp->Exec3(ops::kNotasCreate, NoteXml("1", numart, "1")).Rows();
  ASSERT_EQ(note.size(), 1u);
  EXPECT_FALSE(note[0].at("numdoc").empty());
  EXPECT_DOUBLE_EQ(Number(StockOf(*erp, numart, "1")), before + 1.5);
  EXPECT_EQ(StockOf(*erp, numart, "2"), other_before);

  std::string search = "<Search><Numart>" + numart +
                       "</Numart><Tipodoc></Tipodoc><Es></Es><Limit>3</Limit><Offset>0</Offset>"
                       "</Search>";
  auto history = erp->Exec3(ops::kMovimientosListMinvXart, search).Rows();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].at("tipodoc"), "SV");
  EXPECT_EQ(history[1].at("tipodoc"), "SM");
  EXPECT_EQ(history[2].at("tipodoc"), "EC");
  EXPECT_DOUBLE_EQ(Number(history[0].at("existencia")), before + 1.5);
}

TEST_F(StockTest, ExitBeyondStockIsRefusedOnlyWhereTheCompanyForbidsIt) {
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
    auto erp = Session(c.company);
    std::string numart = ArticleWithStock(*erp, c.prefix);
    double before = Number(StockOf(*erp, numart, "1"));
    std::string too_many = std::to_string(static_cast<int>(before) + 1);
    CallResult result = c.sale ? erp->Exec3(ops::kNotasCreate, NoteXml("1", numart, too_many))
                               : erp->Exec3(ops::kMovimientosCreateSalida,
                                            MovementXml("SA", "1", numart, too_many));
    if (c.allowed) {
      EXPECT_TRUE(result.ok()) << result.source.value_or("");
      EXPECT_DOUBLE_EQ(Number(StockOf(*erp, numart, "1")), before - std::stod(too_many));
    } else {
      EXPECT_EQ(result.status, VELT_DISP_E_EXCEPTION);
      EXPECT_EQ(result.source.value_or("").rfind("Existencia insuficiente", 0), 0u);
      EXPECT_DOUBLE_EQ(Number(StockOf(*erp, numart, "1")), before);
    }
  }
}

TEST_F(StockTest, AFrozenYearRefusesNewMovementsAndNotes) {
  auto erp = Session("FERRETERIA");
  std::string numart = ArticleWithStock(*erp, "FE");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string year = std::to_string(local.tm_year + 1900);

  CallResult freeze = erp->Exec3(ops::kCongelarDocumMovim, year);
  ASSERT_TRUE(freeze.ok());
  EXPECT_EQ(freeze.text, "OK");
  std::string before = StockOf(*erp, numart, "1");
  CallResult entry =
      erp->Exec3(ops::kMovimientosCreateEntrada, MovementXml("EC", "1", numart, "1"));
  EXPECT_EQ(entry.status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(entry.source, "El ejercicio " + year + " esta congelado");
  EXPECT_EQ(erp->Exec3(ops::kNotasCreate, NoteXml("1", numart, "1")).status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(StockOf(*erp, numart, "1"), before);

  EXPECT_EQ(erp->Exec3(ops::kCongelarDocumMovim, "20x5").status, VELT_DISP_E_EXCEPTION);
  EXPECT_EQ(erp->Exec3(ops::kCongelarDocumMovim, std::to_string(local.tm_year + 1901)).status,
            VELT_DISP_E_EXCEPTION);
}

TEST_F(StockTest, RequestsTheErpCannotServeAreRefusedWithAMessage) {
  struct Case {
    ops::Operation op;
    std::string param, source;
  } cases[] = {
      {ops::kArtsList, SearchXml("", "abc", "0"), "Limit debe ser un numero entero"},
      {ops::kArtsList, SearchXml("", "20", "-1"), "Offset debe ser un numero entero"},
      {ops::kClientesList, SearchXml("", "1e3", "0"), "Limit debe ser un numero entero"},
      {ops::kProveedoresList, SearchXml("", "20", "x"), "Offset debe ser un numero entero"},
      {ops::kHistPrecList, SearchXml("", "2; DROP TABLE articulos", "0"),
       "Limit debe ser un numero entero"},
      {ops::kArtsGet, "NOEXISTE", "No existe el articulo NOEXISTE"},
      {ops::kArtsGetExistenciaArtAlmacenes, "NOEXISTE", "No existe el articulo NOEXISTE"},
      {ops::kMovimientosCreateEntrada, MovementXml("EC", "1", "NO,EXISTE", "1"),
       "No existe el articulo NO EXISTE"},
      {ops::kMovimientosCreateEntrada, MovementXml("SA", "1", "FE00001", "1"),
       "El tipo de movimiento SA no es de entrada"},
      {ops::kMovimientosCreateSalida, MovementXml("SA", "7", "FE00001", "1"),
       "No existe el almacen 7"},
      {ops::kArtsList,
       "<!DOCTYPE Search [<!ENTITY a \"aaaa\">]><Search><Q>&a;</Q><Limit>1</Limit>"
       "<Offset>0</Offset></Search>",
       "Parametro XML no valido"},
      {ops::kArtsList, "<Search><Q>", "Parametro XML no valido"},
  };
  auto erp = Session("FERRETERIA");
  for (const Case& c : cases) {
    CallResult result = erp->Exec3(c.op, c.param);
    EXPECT_EQ(result.status, VELT_DISP_E_EXCEPTION) << c.op.method << " " << c.param;
    EXPECT_EQ(result.source, c.source) << c.op.method << " " << c.param;
  }
  EXPECT_EQ(erp->Exec3(ops::kArtsList, SearchXml("", "5", "0")).Rows().size(), 5u);
}

TEST_F(StockTest, ArticleSearchMatchesEveryWordInCodeOrDescriptionAndPages) {
  auto erp = Session("FERRETERIA");
  auto nuts = erp->Exec3(ops::kArtsList, SearchXml("TUERCA", "100", "0")).Rows();
  ASSERT_GE(nuts.size(), 3u);
  for (const Row& row : nuts) EXPECT_NE(row.at("descrip").find("TUERCA"), std::string::npos);

  auto first = erp->Exec3(ops::kArtsList, SearchXml("TUERCA", "2", "0")).Rows();
  auto second = erp->Exec3(ops::kArtsList, SearchXml("TUERCA", "2", "2")).Rows();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].at("numart"), nuts[2].at("numart"));

  auto narrowed = erp->Exec3(ops::kArtsList, SearchXml("TUERCA INOXIDABLE", "100", "0")).Rows();
  EXPECT_LT(narrowed.size(), nuts.size());
  for (const Row& row : narrowed)
    EXPECT_NE(row.at("descrip").find("INOXIDABLE"), std::string::npos);

  auto by_code = erp->Exec3(ops::kArtsList, SearchXml(nuts[0].at("codigo"), "5", "0")).Rows();
  ASSERT_EQ(by_code.size(), 1u);
  EXPECT_EQ(by_code[0].at("numart"), nuts[0].at("numart"));
  // Wildcards of LIKE are literal text here.
  EXPECT_TRUE(erp->Exec3(ops::kArtsList, SearchXml("%", "5", "0")).Rows().empty());
}

TEST_F(StockTest, TextWithMarkupSurvivesTheRoundTrip) {
  auto erp = Session("FERRETERIA");
  std::string name = "O'Brien & \"Hijos\" <S.A.>, tab\there";
  std::string xml = "<Cliente><NumCli></NumCli><Nombre>" + component_support::EscapeXml(name) +
                    "</Nombre><Telefono></Telefono><Email></Email><Rfc></Rfc><IdRegimen>"
                    "</IdRegimen><Calle></Calle><NumExt></NumExt><NumInt></NumInt><Colonia>"
                    "</Colonia><Ciudad></Ciudad><Estado></Estado><CP></CP><Pais></Pais></Cliente>";
  auto created = erp->Exec3(ops::kClientesCreate, xml).Rows();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].at("nombre"), name);
  auto read = erp->Exec3(ops::kClientesGet, created[0].at("numcli")).Rows();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].at("nombre"), name);
}

}  // namespace
}  // namespace demo_erp_test
