// The pharmacy's loyalty flow against the demo ERP and the demo loyalty
// service (velt-demo-peers on a free 127.0.0.1 port): service login, a card
// found by telephone, its patient read and updated, a bonus list, a sales
// note on the card and the benefits the ERP keeps on it; then activation,
// a card's customer made from the service's patient, the statement and the
// promotions. What the server sends and what both peers answer must fit.
#include <gtest/gtest.h>

#ifdef VELT_DEMO_PEERS_COMMAND

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "auth/auth.h"
#include "contract/contract_fixture.h"
#include "especiales/cso/promos.h"
#include "especiales/cso/soap.h"
#include "support/child_process.h"

extern char** environ;

namespace velt::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr char kApi[] = "/api/v4/especiales/cso/";
constexpr char kCard[] = "5010000000001";
constexpr auto kBound = 20s;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// velt-demo-peers on ports of the system's choice, stopped by SIGTERM.
class Peers {
 public:
  Peers(const std::string& folder, const std::string& erp_root) {
    std::filesystem::create_directories(folder + "/data");
    output_ = folder + "/peers.out";
    std::vector<std::string> argv = {
        VELT_DEMO_PEERS_COMMAND, "--loyalty-port", "0",     "--cloud-port", "0", "--data",
        folder + "/data",        "--erp-root",     erp_root};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start velt-demo-peers");
    const std::regex ports(R"(loyalty 127\.0\.0\.1:(\d+)\n)");
    for (auto deadline = std::chrono::steady_clock::now() + kBound;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      const std::string text = read_all(output_);
      std::smatch found;
      if (std::regex_search(text, found, ports)) {
        loyalty_port_ = static_cast<unsigned short>(std::stoi(found[1]));
        return;
      }
    }
    stop();
    throw std::runtime_error("velt-demo-peers did not start: " + read_all(output_));
  }
  ~Peers() { stop(); }
  unsigned short loyalty_port() const { return loyalty_port_; }
  std::string output() const { return read_all(output_); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    stop_child(pid_, kBound);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string output_;
  unsigned short loyalty_port_ = 0;
};

using SqlRow = std::map<std::string, std::string>;

std::vector<SqlRow> sql(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<SqlRow> rows;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + database);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(error);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    SqlRow row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row[sqlite3_column_name(stmt, i)] = text ? reinterpret_cast<const char*>(text) : "";
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string Text(const json::value& v, const char* key) {
  const auto* found = v.as_object().if_contains(key);
  return found != nullptr && found->is_string() ? std::string(found->as_string()) : std::string();
}

class CsoContract : public ContractFixture {
 protected:
  void SetUp() override {
    ContractFixture::SetUp();
    peers_ = std::make_unique<Peers>(scripted_.folder() + "/peers", root());
    Settings().NadroHostPruebas = "127.0.0.1:" + std::to_string(peers_->loyalty_port());
    Settings().NadroTimeoutSeconds = 10;
    apply_settings();
    // The first login of the process starts the daily promotion refresh:
    // one cycle, then it ends, and the test waits for that.
    refresh_started_ = auth::is_first_login();
    cso::set_refresh_wait([](std::chrono::seconds) { return false; });
    cso::set_refresh_ended([this](const std::string&) {
      std::lock_guard<std::mutex> lock(mu_);
      refresh_ended_ = true;
      cv_.notify_all();
    });
  }
  void TearDown() override {
    if (refresh_started_) {
      std::unique_lock<std::mutex> lock(mu_);
      EXPECT_TRUE(cv_.wait_for(lock, kBound, [&] { return refresh_ended_; }));
    }
    cso::set_refresh_wait(nullptr);
    cso::set_refresh_ended(nullptr);
    ContractFixture::TearDown();
    peers_.reset();
  }

  json::value ok(const Reply& r, int status = 200) {
    EXPECT_EQ(r.status, status) << r.body << "\n" << peers_->output();
    return json::parse(Result(r));
  }
  std::string Database() const { return root() + "/FARMACIA/velt.db"; }
  std::string logged_in() {
    const std::string token = log_in_as("FARMACIA", "2", "Ventas-1234");
    EXPECT_EQ(get(std::string(kApi) + "Login", token).body, R"({"result":"OK","error":null})");
    return token;
  }

  // The bonus list of the demo card for 2 pieces of a product in the
  // programme (AMBROXOL, buy 2 get 1) and 1 of one outside it (LORATADINA).
  Reply ask_bonus_list(const std::string& token) {
    return post(std::string(kApi) + "GetBonusProductList",
                R"({"notarjeta":"5010000000001","productos":{"bonusproductlist":[)"
                R"({"sku":"7502000000019","piezas":2},{"sku":"7502000000064","piezas":1}]}})",
                token);
  }
  // A note of user 2 on the demo card for those two products, carrying a
  // bonus list (JSON) back.
  static std::string note_on_card(const std::string& bonus) {
    return R"({"numalm":"1","numcli":"1","numvend":"1","numuser":"2","divisa":"P","tc":1,"items":[)"
           R"({"numart":"FA00001","cant":3,"precio":95.5,"preciopub":100,"codigo":"7502000000019","divisa":"P"},)"
           R"({"numart":"FA00006","cant":1,"precio":40,"preciopub":45,"codigo":"7502000000064","divisa":"P"}],)"
           R"("cso":{"tarjetaCso":"5010000000001","bonus":)" +
           bonus + "}}";
  }

  std::unique_ptr<Peers> peers_;
  bool refresh_started_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool refresh_ended_ = false;
};

TEST_F(CsoContract, APharmacySaleOnACardFromLoginToTheBenefitsOnTheNote) {
  const std::string token = log_in_as("FARMACIA", "2", "Ventas-1234");
  // Before the service login the service refuses the session.
  const Reply early = get(std::string(kApi) + "GetInfoCard/" + kCard, token);
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, R"({"result":null,"error":"Sesión no válida o expirada"})");
  EXPECT_EQ(get(std::string(kApi) + "Login", token).body, R"({"result":"OK","error":null})");

  // A card found by its patient's telephone, through the ERP's customers.
  const json::value card = ok(get(std::string(kApi) + "GetInfoCard/3375133424", token));
  EXPECT_EQ(Text(card, "HuboError"), "false");
  EXPECT_EQ(Text(card, "NoTarjeta"), kCard);
  EXPECT_EQ(Text(card, "Estatus"), "ACTIVA");

  // Its patient, read and updated; the ERP's customer follows.
  json::value patient = ok(get(std::string(kApi) + "GetInfoPatient/" + kCard, token));
  EXPECT_EQ(Text(patient, "nombre"), "JOSE");
  json::object paciente;
  for (const auto& [key, value] : patient.as_object()) {
    if (key != "HuboError" && key != "MensajeError") paciente[key] = value;
  }
  paciente.erase("membresia");  // the path's card is kept
  paciente["email"] = "jose.hernandez@example.com";
  paciente["colonia"] = "SANTA TERE & CENTRO";
  const json::value updated = ok(post(std::string(kApi) + "UpdatePatient/" + kCard,
                                      json::serialize(json::object{{"paciente", paciente}}), token),
                                 201);
  EXPECT_EQ(Text(updated, "Membresia"), kCard);
  patient = ok(get(std::string(kApi) + "GetInfoPatient/" + kCard, token));
  EXPECT_EQ(Text(patient, "email"), "jose.hernandez@example.com");
  EXPECT_EQ(Text(patient, "colonia"), "SANTA TERE & CENTRO");  // decoded once, not "&amp;"
  const auto customer =
      sql(Database(),
          std::string("SELECT email, colonia FROM clientes WHERE tarjeta = '") + kCard + "'");
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_EQ(customer[0].at("email"), "jose.hernandez@example.com");
  EXPECT_EQ(customer[0].at("colonia"), "SANTA TERE & CENTRO");

  // The bonus list for two products: one in the programme, one not.
  const Reply bonus_reply = ask_bonus_list(token);
  const json::value bonus = ok(bonus_reply, 201);
  ASSERT_EQ(bonus.as_array().size(), 2u);
  const json::value& ambroxol = bonus.at(0);
  EXPECT_EQ(Text(ambroxol, "sku"), "7502000000019");
  EXPECT_EQ(ambroxol.at("piezasPorComprar").as_int64(), 2);
  EXPECT_EQ(ambroxol.at("piezasGratis").as_int64(), 1);
  EXPECT_EQ(ambroxol.at("huboError").as_bool(), false);
  EXPECT_EQ(bonus.at(1).at("huboError").as_bool(), true);
  EXPECT_EQ(Text(bonus.at(1), "mensajeError"),
            "El producto no participa en el programa de lealtad");

  // The note on the card carries the bonus list back as it came.
  const json::value rows =
      ok(post("/api/v4/ventas/notas", note_on_card(Result(bonus_reply)), token), 201);
  ASSERT_EQ(rows.as_array().size(), 1u);
  const std::string numdoc = Text(rows.at(0), "numdoc");
  ASSERT_FALSE(numdoc.empty());

  // The service's authorisation and the article's benefits are on the note.
  const auto nota = sql(Database(), "SELECT numaut, numtarj FROM notas WHERE numdoc = " + numdoc);
  ASSERT_EQ(nota.size(), 1u);
  EXPECT_EQ(nota[0].at("numtarj"), kCard);
  const std::string numaut = nota[0].at("numaut");
  EXPECT_GE(std::stoll(numaut), 700003);
  const auto items = sql(Database(),
                         "SELECT numart, pzaspagar, pzasregalo, tpd FROM notas_items WHERE numdoc "
                         "= " +
                             numdoc + " ORDER BY renglon");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("pzaspagar"), "2");
  EXPECT_EQ(items[0].at("pzasregalo"), "1");
  // The entry the service marked as refused came back with the note and is
  // matched like any other: the order takes entries as the client sends them.
  EXPECT_EQ(items[1].at("pzaspagar"), "1");
  EXPECT_EQ(items[1].at("pzasregalo"), "0");

  // Every exchange the service kept is in the call log, the sale with its
  // authorisation and document.
  const auto logged = sql(Database(),
                          "SELECT tipo, numtarj, numaut, keydocum FROM nadro_log WHERE tipo <> '8' "
                          "ORDER BY id");
  std::vector<std::string> tipos;
  for (const auto& r : logged) tipos.push_back(r.at("tipo"));
  EXPECT_EQ(tipos, (std::vector<std::string>{"1", "4", "3", "5", "6"}));
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[1].at("numtarj"), kCard);
  EXPECT_EQ(logged[4].at("numaut"), numaut);
  EXPECT_EQ(logged[4].at("keydocum"), numdoc);
}

// The benefits of a sale are the loyalty service's to give: a bonus list
// edited by the client after the service answered it is refused by the
// service, and the server passes that refusal on; the genuine list is
// registered and its benefits land on the note.
TEST_F(CsoContract, AForgedBonusListIsRefusedAndTheGenuineOneAccepted) {
  const std::string token = logged_in();
  const Reply bonus_reply = ask_bonus_list(token);
  const json::value genuine = ok(bonus_reply, 201);
  ASSERT_EQ(genuine.as_array().size(), 2u);
  // The product the service said takes no part, given 40 free pieces and
  // everything off.
  json::value forged = genuine;
  json::object& outside = forged.as_array()[1].as_object();
  outside["piezasGratis"] = 40;
  outside["porcentajeDescuento"] = 100;
  outside["TipoPrecioDescuento"] = 1;
  outside["huboError"] = false;
  outside["mensajeError"] = "";
  const Reply refused = post("/api/v4/ventas/notas", note_on_card(json::serialize(forged)), token);
  EXPECT_EQ(refused.status, 400) << refused.body;
  const json::value answer = json::parse(refused.body);
  EXPECT_EQ(Text(answer, "error"),
            "Error al cerrar nota Nadro: Los beneficios del producto 7502000000064 no son los que "
            "otorga el programa a la tarjeta");
  // The note exists, as it must once the ERP made it, without the service's
  // authorisation or any benefit.
  ASSERT_TRUE(answer.at("result").is_array());
  const std::string forged_doc = Text(answer.at("result").at(0), "numdoc");
  const auto unsealed = sql(Database(), "SELECT numaut FROM notas WHERE numdoc = " + forged_doc);
  ASSERT_EQ(unsealed.size(), 1u);
  EXPECT_EQ(unsealed[0].at("numaut"), "");
  EXPECT_TRUE(
      sql(Database(), "SELECT 1 FROM notas_items WHERE pzasregalo <> 0 AND numdoc = " + forged_doc)
          .empty());

  const json::value rows =
      ok(post("/api/v4/ventas/notas", note_on_card(json::serialize(genuine)), token), 201);
  const std::string numdoc = Text(rows.at(0), "numdoc");
  const auto sealed = sql(Database(), "SELECT numaut FROM notas WHERE numdoc = " + numdoc);
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_FALSE(sealed[0].at("numaut").empty());
  const auto items = sql(Database(), "SELECT pzasregalo FROM notas_items WHERE numdoc = " + numdoc +
                                         " ORDER BY renglon");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("pzasregalo"), "1");
  EXPECT_EQ(items[1].at("pzasregalo"), "0");
}

TEST_F(CsoContract, ActivationCustomersStatementAndPromotions) {
  const std::string token = logged_in();

  // A new card for a new patient; the ERP gets its customer.
  const json::value active = ok(
      post(std::string(kApi) + "ActivateCardUser",
           R"({"usuario":"CAJA1","notarjeta":"5010000000010","nombre":"LUCIA",)"
           R"("apellidopaterno":"RAMOS","apellidomaterno":"DIAZ","telefono":"3399990000",)"
           R"("email":"lucia@example.com","sexo":"F","fechanacimiento":"1990-05-04","cp":"44100"})",
           token),
      201);
  EXPECT_EQ(Text(active, "Estatus"), "ACTIVA");
  const json::value lucia = ok(get(std::string(kApi) + "GetClienteFromVelt/5010000000010", token));
  ASSERT_EQ(lucia.as_array().size(), 1u);
  EXPECT_EQ(Text(lucia.at(0), "nombre"), "LUCIA RAMOS DIAZ");
  const Reply twice = post(std::string(kApi) + "ActivateCardUser",
                           R"({"notarjeta":"5010000000010","fechanacimiento":"1990-05-04",)"
                           R"("nombre":"LUCIA","apellidopaterno":"RAMOS"})",
                           token);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, R"({"result":null,"error":"La tarjeta ya está activada"})");

  // A card the ERP has never seen: its customer is made from the patient.
  EXPECT_TRUE(sql(Database(), "SELECT 1 FROM clientes WHERE tarjeta = '5010000000009'").empty());
  const json::value ana = ok(get(std::string(kApi) + "GetClienteFromVelt/5010000000009", token));
  ASSERT_EQ(ana.as_array().size(), 1u);
  EXPECT_EQ(Text(ana.at(0), "nombre"), "ANA GARCIA LOPEZ");

  // The statement of a card with purchases.
  const json::value statement =
      ok(get(std::string(kApi) + "GetStatementPatientProducts/" + kCard, token));
  ASSERT_TRUE(statement.is_array());
  ASSERT_FALSE(statement.as_array().empty());
  EXPECT_EQ(Text(statement.at(0), "Codigo").empty(), false);

  // A product's promotion from the service, an article's from the ERP.
  const json::value promo =
      ok(get(std::string(kApi) + "GetInfoPromocionProduct/7502000000026", token));
  EXPECT_EQ(Text(promo, "TipoPromocion"), "PORCENTAJE");
  const Reply none = get(std::string(kApi) + "GetInfoPromocionProduct/7502000000064", token);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, R"({"result":null,"error":"El producto no tiene promoción vigente"})");
  const Reply article = get(std::string(kApi) + "promo/FA00001", token);
  EXPECT_EQ(article.status, 200) << article.body;
}

}  // namespace
}  // namespace velt::testing

#endif  // VELT_DEMO_PEERS_COMMAND
