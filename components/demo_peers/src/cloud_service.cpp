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
PeerResponse json_answer(int status, json::value result, std::string_view error) {
  json::object answer{{"result", std::move(result)}, {"error", error}};
  return PeerResponse{status, "application/json; charset=utf-8", json::serialize(answer) + "\n"};
}

PeerResponse failure(int status, std::string_view error) {
  return json_answer(status, nullptr, error);
}

std::string text_member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

CloudService::CloudService(std::string erp_root, std::chrono::seconds token_lifetime,
                           component_support::SteadyNow now)
    : root_(std::move(erp_root)), lifetime_(token_lifetime), now_(std::move(now)) {}

PeerResponse CloudService::Handle(const PeerRequest& request) {
  auto url = boost::urls::parse_origin_form(request.target);
  if (!url) return failure(400, "Ruta no valida");
  std::vector<std::string> path;
  for (const auto& segment : url->segments()) path.push_back(segment);
  if (path.size() < 4 || path[1] != "api" || path[2] != "v3") {
    return failure(404, "Ruta no encontrada; se espera /<empresa>/api/v3/...");
  }
  const std::string& company = path[0];
  std::vector<std::string> route(path.begin() + 3, path.end());
  auto only = [&](const char* method) { return request.method == method; };

  bool is_login = route == std::vector<std::string>{"login"};
  bool is_verify = route == std::vector<std::string>{"auth", "verify"};
  bool is_list = route == std::vector<std::string>{"queries"};
  bool is_exec = route.size() == 3 && route[0] == "queries" && route[1] == "exec";
  if (!is_login && !is_verify && !is_list && !is_exec) return failure(404, "Ruta no encontrada");
  if (is_login ? !only("POST") : !only("GET")) return failure(405, "Metodo no permitido");
  // Each request opens its company afresh: the ERP may be written meanwhile
  // and the peer holds nothing of it open between requests.
  std::unique_ptr<ErpCompany> erp = ErpCompany::Open(root_, company);
  if (!erp) return failure(404, "Empresa no encontrada: " + company);
  if (is_login) return login(*erp, company, request);

  PeerResponse refusal;
  const Token* token = authorise(company, request, refusal);
  if (token == nullptr) return refusal;
  if (is_verify) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(token->expires - now_());
    return json_answer(
        200,
        json::object{
            {"numuser", token->numuser}, {"empresa", token->company}, {"expira_en", left.count()}},
        "");
  }
  if (is_list) {
    json::array list;
    for (const StoredQuery& query : stored_queries()) {
      list.push_back(json::object{{"uid", query.uid},
                                  {"descripcion", query.descripcion},
                                  {"parametros", query.parametros}});
    }
    return json_answer(200, std::move(list), "");
  }
  const StoredQuery* query = find_stored_query(route[2]);
  if (query == nullptr) return failure(404, "Consulta no encontrada: " + route[2]);
  QueryParams params;
  for (const auto& param : url->params()) params[param.key] = param.value;
  try {
    return json_answer(200, erp->run(*query, params), "");
  } catch (const QueryError& error) {
    return failure(400, error.what());
  }
}

PeerResponse CloudService::login(ErpCompany& erp, const std::string& company,
                                 const PeerRequest& request) {
  boost::system::error_code error;
  json::value body = json::parse(request.body, error);
  if (error || !body.is_object()) return failure(400, "Se esperaba un objeto JSON");
  std::string numuser = text_member(body.get_object(), "numuser");
  std::string password = text_member(body.get_object(), "password");
  if (numuser.empty()) return failure(400, "Se requieren numuser y password");
  if (!erp.check_user(numuser, password)) {
    return failure(401, "Usuario o contraseña incorrectos");
  }
  std::chrono::steady_clock::time_point now = now_();
  std::erase_if(
      tokens_, [&](const auto& entry) { return entry.second.expires + kExpiredTokenMemory < now; });
  std::string token = random_hex(32);
  tokens_[token] = Token{company, numuser, now + lifetime_};
  return json_answer(201,
                     json::object{{"token", token},
                                  {"numuser", numuser},
                                  {"empresa", company},
                                  {"expira_en", lifetime_.count()}},
                     "");
}

const CloudService::Token* CloudService::authorise(const std::string& company,
                                                   const PeerRequest& request,
                                                   PeerResponse& refusal) const {
  auto found = tokens_.find(request.header(kTokenHeader));
  if (found == tokens_.end()) {
    refusal = failure(401, "Token no valido");
    return nullptr;
  }
  if (found->second.company != company) {
    refusal = failure(401, "El token es de otra empresa");
    return nullptr;
  }
  if (now_() >= found->second.expires) {
    refusal = failure(kTokenExpiredStatus, "Token expirado");
    return nullptr;
  }
  return &found->second;
}

}  // namespace demo_peers
