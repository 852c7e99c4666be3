// The loyalty module of the pharmacy: credentials, cards and the loyalty data
// of sales notes.
#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

class LoyaltyTest : public ErpTest {};

// Activates a card for one fixed person. Only the card number and the telephone vary, so two
// requests with the same card differ only by telephone.
std::string activation_xml(const std::string& card, const std::string& telefono) {
  return "<ActivateCardUser xmlns=\"\"><Sesion></Sesion><Usuario>u</Usuario><NoTarjeta>" + card +
         "</NoTarjeta><Nombre>ANA</Nombre><ApellidoPaterno>RUIZ</ApellidoPaterno>"
         "<ApellidoMaterno>PAZ</ApellidoMaterno><Telefono>" +
         telefono +
         "</Telefono><Email></Email><Sexo>F</Sexo><FechaNacimiento>2000-11-26</FechaNacimiento>"
         "<CP>44100</CP></ActivateCardUser>";
}

TEST_F(LoyaltyTest, OnlyACompanyWithTheModuleHasCredentials) {
  // A company without the module answers with the text BAD rather than rows. FARMACIA answers one
  // row with every credential field filled.
  EXPECT_EQ(session("FERRETERIA")->exec3(ops::kNadroExisteModulo, "").text, "BAD");
  auto rows = session("FARMACIA")->exec3(ops::kNadroExisteModulo, "").rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("nadrourlws"), "1");
  for (const char* key : {"nadrousr", "nadropsw", "idcadena", "idsucursal"}) {
    EXPECT_FALSE(rows[0].at(key).empty()) << key;
  }
}

TEST_F(LoyaltyTest, AnActivatedCardIsFoundByNumberAndByTelephone) {
  auto erp = session("FARMACIA");
  const std::string card = "5019999999999";
  // Before activation the telephone finds no text answer at all, and the card number finds no
  // customer rows.
  EXPECT_FALSE(erp->exec3(ops::kNadroGetTarjeta, "3312345678").text.has_value());
  EXPECT_TRUE(erp->exec3(ops::kNadroGetClienteCsoVelt, card).rows().empty());

  auto created = erp->exec3(ops::kNadroCreateCliCso, activation_xml(card, "3312345678")).rows();
  ASSERT_EQ(created.size(), 1u);
  // nombre joins Nombre, ApellidoPaterno and ApellidoMaterno with single spaces.
  EXPECT_EQ(created[0].at("nombre"), "ANA RUIZ PAZ");
  // After activation the telephone leads back to the card, and the card leads to the same customer
  // number that the activation returned.
  EXPECT_EQ(erp->exec3(ops::kNadroGetTarjeta, "3312345678").text, card);
  auto customer = erp->exec3(ops::kNadroGetClienteCsoVelt, card).rows();
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_EQ(customer[0].at("numcli"), created[0].at("numcli"));

  CallResult again = erp->exec3(ops::kNadroCreateCliCso, activation_xml(card, "3300000000"));
  // Activating the same card again is refused with an exception status, even with a different
  // telephone.
  EXPECT_EQ(again.status, VELT_DISP_E_EXCEPTION);

  std::string update =
      "<UpdatePatient xmlns=\"\"><sesion></sesion><paciente><Membresia>" + card +
      "</Membresia><ApellidoPaterno>RUIZ</ApellidoPaterno><ApellidoMaterno></ApellidoMaterno>"
      "<Nombre>ANA MARIA</Nombre><Ciudad>ZAPOPAN</Ciudad></paciente></UpdatePatient>";
  // The update keeps the customer number. The empty ApellidoMaterno leaves no trailing part,
  // giving "ANA MARIA" plus " RUIZ".
  auto updated = erp->exec3(ops::kNadroUpdateCliCso, update).rows();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].at("numcli"), created[0].at("numcli"));
  EXPECT_EQ(updated[0].at("nombre"), "ANA MARIA RUIZ");
}

TEST_F(LoyaltyTest, LogsPromotionsAndNoteBenefitsAreStored) {
  auto erp = session("FARMACIA");
  // Respws carries escaped markup as plain text.
  std::string log =
      "<NadroWSLogDBF><Tipo>1</Tipo><IdSesion>S1</IdSesion><IdSucursal>1001</IdSucursal>"
      "<NumAlm>1</NumAlm><NumAut></NumAut><NumTarj></NumTarj><KeyDocum></KeyDocum>"
      "<Respws>&lt;x/&gt;</Respws><NumUser>1</NumUser></NadroWSLogDBF>";
  EXPECT_EQ(erp->exec3(ops::kNadroGuardarLog, log).text, "OK");

  // The promotion refresh hands promotions over on an instance bound to no company.
  ErpInstance unbound;
  // bind is never called on this instance, so no company is set when the promotions are handed
  // over.
  EXPECT_EQ(unbound.exec3(ops::kNadroActualizarPromos, "<raw>promos</raw>").text, "OK");

  auto note = erp->exec3(ops::kNotasCreate, note_xml("1", "FA00001", "1")).rows();
  ASSERT_EQ(note.size(), 1u);
  // NumDoc is the number of the note just created; the bonus pays 2 pieces and gives 1.
  std::string fill =
      "<NadroMovimData><NumAut>A77</NumAut><NumTarj>5010000000001</NumTarj><NumDoc>" +
      note[0].at("numdoc") +
      "</NumDoc><Bonus><Numart>FA00001</Numart><PzasPagar>2</PzasPagar><PzasRegalo>1"
      "</PzasRegalo><PrecPromo>0</PrecPromo><ImpDescto>0</ImpDescto><PjeDescto>0"
      "</PjeDescto><TPD>0</TPD><NumArtAb></NumArtAb></Bonus></NadroMovimData>";
  EXPECT_EQ(erp->exec3(ops::kNadroCSOFillCamposEsp, fill).text, "OK");
  std::string unknown =
      "<NadroMovimData><NumAut>A</NumAut><NumTarj></NumTarj><NumDoc>999999"
      "</NumDoc></NadroMovimData>";
  // A document number that belongs to no note is refused with an exception status.
  EXPECT_EQ(erp->exec3(ops::kNadroCSOFillCamposEsp, unknown).status, VELT_DISP_E_EXCEPTION);

  auto promos = erp->exec3(ops::kNadroArtTienePromo, "FA00001").rows();
  ASSERT_EQ(promos.size(), 1u);
  // The reported free pieces match the PzasRegalo value that the fill sent.
  EXPECT_EQ(promos[0].at("piezasgratis"), "1");
}

}  // namespace
}  // namespace demo_erp_test
