// The cloud query gateway against the demo cloud service (velt-demo-peers)
// over a copy of the demo ERP: login with the ERP user's own credentials,
// the token kept for the next query, renewed once the service lets it
// expire, and the stored queries' answers handed back as they came.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "app/sesion/sesion.h"
#include "contract/contract_fixture.h"
#include "support/child_process.h"
#include "support/http_client.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;

// The cloud token's lifetime. The service's clock passes it only when the
// test moves that clock, so no wait on a slow machine lets it run out early.
constexpr int kTokenSeconds = 120;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef VELT_DEMO_PEERS_COMMAND
// The demo cloud service on a port of the system's choice, its clock moved
// by the test (--test-clock); it prints one line per request it answers
// ("cloud GET /FARMACIA/api/v3/auth/verify 200").
class CloudPeer {
 public:
  CloudPeer(const std::string& erp_root, const std::string& folder)
      : output_(folder + "/peers.txt") {
    pid_ = spawn({VELT_DEMO_PEERS_COMMAND, "--loyalty-port", "0", "--cloud-port", "0", "--data",
                  folder + "/peers", "--erp-root", erp_root, "--token-seconds",
                  std::to_string(kTokenSeconds), "--test-clock"},
                 output_);
    const std::regex listening(R"(cloud 127\.0\.0\.1:(\d+)\n)");
    for (int i = 0; i < 2000; ++i) {
      const std::string text = read_all(output_);
      std::smatch found;
      if (std::regex_search(text, found, listening)) {
        port_ = static_cast<unsigned short>(std::stoi(found[1]));
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("velt-demo-peers ended: " + text);
      }
      std::this_thread::sleep_for(10ms);
    }
    // No destructor runs for a constructor that throws.
    stop_child(pid_, 10s);
    throw std::runtime_error("velt-demo-peers did not start: " + read_all(output_));
  }
  ~CloudPeer() {
    if (pid_ >= 0) stop_child(pid_, 10s);
  }
  CloudPeer(const CloudPeer&) = delete;
  CloudPeer& operator=(const CloudPeer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Moves the service's clock forward; the request is not among seen()'s.
  void advance_clock(std::chrono::seconds by) {
    HttpClient client(port_);
    const HttpResponse r =
        client.post("/_test/clock/advance?seconds=" + std::to_string(by.count()), "");
    ASSERT_EQ(r.status, 200) << r.body;
    seen();
  }

  // The cloud requests answered since the last call, as "METHOD path status".
  std::vector<std::string> seen() {
    std::vector<std::string> lines;
    const std::string text = read_all(output_);
    std::istringstream in(text.substr(std::min(mark_, text.size())));
    mark_ = text.size();
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("cloud ", 0) == 0 && line.find(' ', 6) != std::string::npos) {
        lines.push_back(line.substr(6));
      }
    }
    return lines;
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  size_t mark_ = 0;
};
#endif

class VeltNubeContract : public ContractFixture {
 protected:
  void SetUp() override {
#ifndef VELT_DEMO_PEERS_COMMAND
    GTEST_SKIP() << "velt-demo-peers is not built";
#endif
    ContractFixture::SetUp();
  }

#ifdef VELT_DEMO_PEERS_COMMAND
  std::string prepare_root() override {
    const std::string root = ContractFixture::prepare_root();
    peer_ = std::make_unique<CloudPeer>(root, scripted_.folder());
    // The companies name their cloud in their configuration ("veltnubeurl"
    // in each company's velt.db); the demo data command writes it into
    // companies that exist already.
    set_cloud_url(root, peer_->base_url());
    root_ = root;
    return root;
  }
  void TearDown() override {
    ContractFixture::TearDown();
    peer_.reset();
  }
#endif

  void set_cloud_url(const std::string& root, const std::string& url) {
    const std::string output = scripted_.folder() + "/demo-data.txt";
    ASSERT_EQ(run_to_end({VELT_DEMO_DATA_COMMAND, root, "--cloud-url", url}, output), 0)
        << read_all(output);
  }

  static std::string cloud_token(const std::string& token) {
    const sesion::Snapshot s = sesion::Lista().BuscarSesion(token);
    return s ? s->VELTNubeToken : "";
  }

  // The cloud's answer that the route handed back as text, parsed.
  static boost::json::object cloud_answer(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    const boost::json::value envelope = boost::json::parse(r.body);
    const boost::json::string& text = envelope.at("result").as_string();
    return boost::json::parse(text).as_object();
  }

#ifdef VELT_DEMO_PEERS_COMMAND
  std::unique_ptr<CloudPeer> peer_;
#endif
  std::string root_;
};

#ifdef VELT_DEMO_PEERS_COMMAND

TEST_F(VeltNubeContract, TheTokenIsKeptThenRenewedAfterItExpires) {
  const std::string token = log_in_as("FARMACIA", "2", "Ventas-1234");
  ASSERT_FALSE(token.empty());
  const std::string target = "/api/v4/veltnube/exec/bajo-minimo?minimo=3&numalm=1";
  const std::string asked = "/FARMACIA/api/v3/queries/exec/bajo-minimo?minimo=3&numalm=1";

  // First query: a login with the user's ERP credentials, then the query.
  const boost::json::object first = cloud_answer(get(target, token));
  EXPECT_EQ(first.at("error"), "");
  const boost::json::array& rows = first.at("result").as_array();
  ASSERT_FALSE(rows.empty());
  for (const boost::json::value& row : rows) {
    EXPECT_EQ(row.at("numalm"), "1");
    EXPECT_EQ(row.at("minimo"), "3");
    EXPECT_LT(std::stod(std::string(row.at("existencia").as_string())), 3.0);
  }
  EXPECT_EQ(peer_->seen(),
            (std::vector<std::string>{"POST /FARMACIA/api/v3/login 201", "GET " + asked + " 200"}));
  const std::string first_token = cloud_token(token);
  EXPECT_FALSE(first_token.empty());

  // Second query: the kept token passes its test; no login.
  EXPECT_EQ(cloud_answer(get(target, token)), first);
  EXPECT_EQ(peer_->seen(), (std::vector<std::string>{"GET /FARMACIA/api/v3/auth/verify 200",
                                                     "GET " + asked + " 200"}));
  EXPECT_EQ(cloud_token(token), first_token);

  // Once the service has let the token expire it answers 440, and the
  // server logs in again.
  peer_->advance_clock(std::chrono::seconds(kTokenSeconds));
  EXPECT_EQ(cloud_answer(get(target, token)), first);
  EXPECT_EQ(peer_->seen(),
            (std::vector<std::string>{"GET /FARMACIA/api/v3/auth/verify 440",
                                      "POST /FARMACIA/api/v3/login 201", "GET " + asked + " 200"}));
  EXPECT_NE(cloud_token(token), first_token);
  EXPECT_FALSE(cloud_token(token).empty());
}

TEST_F(VeltNubeContract, EachSessionHoldsItsOwnCompanysToken) {
  const std::string farmacia = log_in_as("FARMACIA");
  const std::string ferreteria = log_in_as("FERRETERIA");
  const boost::json::object a =
      cloud_answer(get("/api/v4/veltnube/exec/ventas-por-dia?desde=2024-01-01", farmacia));
  const boost::json::object b =
      cloud_answer(get("/api/v4/veltnube/exec/ventas-por-dia?desde=2024-01-01", ferreteria));
  EXPECT_EQ(a.at("error"), "");
  EXPECT_EQ(b.at("error"), "");
  EXPECT_EQ(peer_->seen(),
            (std::vector<std::string>{
                "POST /FARMACIA/api/v3/login 201",
                "GET /FARMACIA/api/v3/queries/exec/ventas-por-dia?desde=2024-01-01 200",
                "POST /FERRETERIA/api/v3/login 201",
                "GET /FERRETERIA/api/v3/queries/exec/ventas-por-dia?desde=2024-01-01 200"}));
  EXPECT_NE(cloud_token(farmacia), cloud_token(ferreteria));
}

TEST_F(VeltNubeContract, TheCloudsRefusalOfAQueryComesBackAsItsText) {
  const std::string token = log_in_as("FERRETERIA");
  const Reply r = get("/api/v4/veltnube/exec/no-existe", token);
  EXPECT_EQ(cloud_answer(r), (boost::json::object{{"result", nullptr},
                                                  {"error", "Consulta no encontrada: no-existe"}}));
  EXPECT_EQ(peer_->seen(),
            (std::vector<std::string>{"POST /FERRETERIA/api/v3/login 201",
                                      "GET /FERRETERIA/api/v3/queries/exec/no-existe? 404"}));
}

TEST_F(VeltNubeContract, ACompanyWithoutCloudAddressIsToldSo) {
  set_cloud_url(root_, "");
  const std::string token = log_in_as("FERRETERIA");
  const Reply r = get("/api/v4/veltnube/exec/bajo-minimo", token);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"result":null,"error":"url no se encuentra definida en Sistema VELT"})");
  EXPECT_TRUE(peer_->seen().empty());
}

#endif

}  // namespace
}  // namespace velt::testing
