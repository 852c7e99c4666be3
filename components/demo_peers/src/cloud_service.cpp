#include "cloud_service.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <utility>
#include <vector>

#include "erp_queries.h"
#include "support.h"

namespace demo_peers {

namespace {

namespace json = boost::json;

constexpr const char* kTokenHeader = "X-velt-token";
// Expired tokens are remembered this long, so that their holders hear
// "expired" (and log in again) rather than "unknown".
constexpr std::chrono::hours kExpiredTokenMemory{1};

// Answers in the shape of the ERP's own envelope: "error" is the empty text
// on success.
PeerResponse Json(int status, json::value result, std::string_view error) {
  json::object answer{{"result", std::move(result)}, {"error", error}};
  return PeerResponse{status, "application/json; charset=utf-8", json::serialize(answer) + "\n"};
}

PeerResponse Failure(int status, std::string_view error) {
  return Json(status, nullptr, error);
}

std::string TextMember(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

CloudService::CloudService(std::string erp_root, std::chrono::seconds token_lifetime,
                           component_support::SteadyNow now)
    : root_(std::move(erp_root)), lifetime_(token_lifetime), now_(std::move(now)) {}

PeerResponse CloudService::Handle(const PeerRequest& request) {
  auto url = boost::urls::parse_origin_form(request.target);
  if (!url) return Failure(400, "Ruta no valida");
  std::vector<std::string> path;
  for (const auto& segment : url->segments()) path.push_back(segment);
  if (path.size() < 4 || path[1] != "api" || path[2] != "v3") {
    return Failure(404, "Ruta no encontrada; se espera /<empresa>/api/v3/...");
  }
  const std::string& company = path[0];
  std::vector<std::string> route(path.begin() + 3, path.end());
  auto only = [&](const char* method) { return request.method == method; };

  bool is_login = route == std::vector<std::string>{"login"};
  bool is_verify = route == std::vector<std::string>{"auth", "verify"};
  bool is_list = route == std::vector<std::string>{"queries"};
  bool is_exec = route.size() == 3 && route[0] == "queries" && route[1] == "exec";
  if (!is_login && !is_verify && !is_list && !is_exec) return Failure(404, "Ruta no encontrada");
  if (is_login ? !only("POST") : !only("GET")) return Failure(405, "Metodo no permitido");
  // Each request opens its company afresh: the ERP may be written meanwhile
  // and the peer holds nothing of it open between requests.
  std::unique_ptr<ErpCompany> erp = ErpCompany::Open(root_, company);
  if (!erp) return Failure(404, "Empresa no encontrada: " + company);
  if (is_login) return Login(*erp, company, request);

  PeerResponse refusal;
  const Token* token = Authorise(company, request, refusal);
  if (token == nullptr) return refusal;
  if (is_verify) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(token->expires - now_());
    return Json(
        200,
        json::object{
            {"numuser", token->numuser}, {"empresa", token->company}, {"expira_en", left.count()}},
        "");
  }
  if (is_list) {
    json::array list;
    for (const StoredQuery& query : StoredQueries()) {
      list.push_back(json::object{{"uid", query.uid},
                                  {"descripcion", query.descripcion},
                                  {"parametros", query.parametros}});
    }
    return Json(200, std::move(list), "");
  }
  const StoredQuery* query = FindStoredQuery(route[2]);
  if (query == nullptr) return Failure(404, "Consulta no encontrada: " + route[2]);
  QueryParams params;
  for (const auto& param : url->params()) params[param.key] = param.value;
  try {
    return Json(200, erp->Run(*query, params), "");
  } catch (const QueryError& error) {
    return Failure(400, error.what());
  }
}

PeerResponse CloudService::Login(ErpCompany& erp, const std::string& company,
                                 const PeerRequest& request) {
  boost::system::error_code error;
  json::value body = json::parse(request.body, error);
  if (error || !body.is_object()) return Failure(400, "Se esperaba un objeto JSON");
  std::string numuser = TextMember(body.get_object(), "numuser");
  std::string password = TextMember(body.get_object(), "password");
  if (numuser.empty()) return Failure(400, "Se requieren numuser y password");
  if (!erp.CheckUser(numuser, password)) {
    return Failure(401, "Usuario o contraseña incorrectos");
  }
  std::chrono::steady_clock::time_point now = now_();
  std::erase_if(
      tokens_, [&](const auto& entry) { return entry.second.expires + kExpiredTokenMemory < now; });
  std::string token = RandomHex(32);
  tokens_[token] = Token{company, numuser, now + lifetime_};
  return Json(201,
              json::object{{"token", token},
                           {"numuser", numuser},
                           {"empresa", company},
                           {"expira_en", lifetime_.count()}},
              "");
}

const CloudService::Token* CloudService::Authorise(const std::string& company,
                                                   const PeerRequest& request,
                                                   PeerResponse& refusal) const {
  auto found = tokens_.find(request.Header(kTokenHeader));
  if (found == tokens_.end()) {
    refusal = Failure(401, "Token no valido");
    return nullptr;
  }
  if (found->second.company != company) {
    refusal = Failure(401, "El token es de otra empresa");
    return nullptr;
  }
  if (now_() >= found->second.expires) {
    refusal = Failure(kTokenExpiredStatus, "Token expirado");
    return nullptr;
  }
  return &found->second;
}

}  // namespace demo_peers
