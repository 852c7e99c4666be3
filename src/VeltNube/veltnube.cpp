#include "VeltNube/veltnube.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/metrics/app_metrics.h"
#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/json/bind.h"
#include "pkg/json/writer.h"
#include "pkg/logger/logger.h"

namespace velt::veltnube {

namespace {

constexpr char kJson[] = "application/json";
constexpr char kXml[] = "application/xml";
constexpr long kTokenExpirado = 440;  // the cloud's answer to an expired token

const sesion::Sesion& sesion_de(const apireq::Req& req) {
  const sesion::Sesion* s = req.sesion();
  // The route sits behind the token check, which always hands one over.
  if (s == nullptr) throw std::logic_error("veltnube: request without a session");
  return *s;
}

// The raw query string of the client's request: what followed '?', as
// received.
std::string_view query_string(const net::Context& ctx) {
  std::string_view target = ctx.target();
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// The text of an "error" member of a cloud answer.
std::string error_text(const Value* error) {
  if (error == nullptr || error->is_null()) return "<nil>";
  if (const std::string* s = error->as_string()) return *s;
  return json::write(*error);
}

// One session's cloud link is renewed by one request at a time: two queries
// of the same session at once would otherwise both log in, and a cloud that
// keeps one token per user would leave the session with the one it has
// already replaced. The turn covers the token test, the login and the
// write-back; the queries themselves still run side by side.
class Turno {
 public:
  explicit Turno(const std::string& session_token) : key_(session_token) {
    {
      std::lock_guard<std::mutex> lock(mapa().mu);
      std::shared_ptr<Candado>& c = mapa().candados[key_];
      if (!c) c = std::make_shared<Candado>();
      ++c->usuarios;
      candado_ = c;
    }
    candado_->mu.lock();
  }
  ~Turno() {
    candado_->mu.unlock();
    std::lock_guard<std::mutex> lock(mapa().mu);
    if (--candado_->usuarios == 0) mapa().candados.erase(key_);
  }
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;

 private:
  struct Candado {
    std::mutex mu;
    int usuarios = 0;  // guarded by the map's lock
  };
  struct Candados {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Candado>, std::less<>> candados;
  };
  static Candados& mapa() {
    static auto* m = new Candados();  // used by request tasks until the process ends
    return *m;
  }

  std::string key_;
  std::shared_ptr<Candado> candado_;
};

// The session's cloud token, valid, stored back into the session.
Result<std::string> token_de_sesion(const apireq::Req& req) {
  const sesion::Sesion& s = sesion_de(req);
  Turno turno(s.Token);
  // Another query of this session may have renewed the token since this
  // request's snapshot was taken.
  std::string current = s.VELTNubeToken;
  if (sesion::Snapshot stored = sesion::Lista().BuscarSesion(s.Token)) {
    current = stored->VELTNubeToken;
  }
  Result<std::string> token = VELTNubeUpdTokenSesion(s, std::move(current));
  if (!token) return token;
  // Only the cloud token is written: a change that another request of this
  // session made meanwhile (the loyalty session id) stays.
  sesion::Lista().GuardarSesion(
      s.Token, [&](sesion::Sesion& stored) { stored.VELTNubeToken = token.value(); });
  return token;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string escape_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." are unreserved but would be read as "this folder" and "the
  // folder above": escaped, they stay a name.
  const bool dots_only = segment == "." || segment == "..";
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) && !dots_only) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Result<Respuesta> DoRequest(std::string_view operation, std::string_view method,
                            const std::string& url, const std::string& body,
                            std::string_view content_type, const std::string& token) {
  httpclient::Request request;
  request.method = std::string(method);
  request.url = url;
  if (method == "POST") request.body = body;
  request.headers = {{"Content-Type", std::string(content_type)}, {"X-velt-token", token}};
  const long seconds = settings::get().VeltNubeTimeoutSeconds;
  request.timeout = std::chrono::seconds(seconds > 0 ? seconds : 30);
  request.connect_timeout = request.timeout;
  // The token and the user's password must not follow a redirect to
  // another server.
  request.redirects = httpclient::Redirects::kSameOrigin;
  const std::int64_t max_bytes = settings::get().VeltNubeMaxAnswerBytes;
  request.max_body_bytes =
      static_cast<std::uint64_t>(max_bytes > 0 ? max_bytes : settings::kDefaultMaxAnswerBytes);
  // Held until the answer below is read and let go.
  request.budget = &httpclient::outside_answers();

  Result<httpclient::Response> outcome =
      appmetrics::exchange(appmetrics::OutsideService::kCloud, operation, request);
  if (!outcome.ok()) {
    // An oversized answer says something about the cloud service that the
    // operator should see; the client gets it as any failed exchange.
    if (outcome.error().is(ErrorKind::kTooLarge)) {
      log::line("VeltNube.DoRequest() Error al leer la respuesta: " + outcome.error().message);
    }
    // Answers being read took the budget: the client may try again soon.
    if (outcome.error().is(ErrorKind::kTooManyRequests)) {
      log::line("VeltNube.DoRequest() Solicitud no realizada o respuesta no leida: " +
                outcome.error().message);
      return outcome.error();
    }
    return make_error(outcome.error().message);
  }
  Respuesta r;
  r.status = outcome.value().status;
  if (content_type == kXml) {
    r.valor = std::move(outcome.value().body);
    return r;
  }

  Result<Value> parsed = json::parse_first(outcome.value().body);
  if (!parsed) {
    r.valor = Object();
    r.envelope = parsed.error();
    return r;
  }
  Value& answer = parsed.value();
  if (answer.is_null()) answer = Object();  // no members, so no "error" either
  const Object* map = answer.as_object();
  if (map == nullptr) {
    r.valor = Object();
    r.envelope = make_error("cannot read a JSON " + std::string(json::detail::kind_name(answer)) +
                            " as an object");
    return r;
  }
  const Value* error = map->find("error");
  if (error != nullptr && error->as_string() != nullptr && error->as_string()->empty()) {
    const Value* result = map->find("result");
    r.valor = result != nullptr ? *result : Value();
    return r;
  }
  r.envelope = make_error(error_text(error));
  r.valor = std::move(answer);
  return r;
}

namespace {

// What a request that did not give what was asked reports: its failure, or
// the answer's own error ("<nil>" when it reported none).
std::string failure_of(const Result<Respuesta>& answer) {
  if (!answer) return answer.error().message;
  if (!answer.value().envelope) return answer.value().envelope.error().message;
  return "<nil>";
}

}  // namespace

Result<std::string> VELTNubeUpdTokenSesion(const sesion::Sesion& s, std::string cloud_token) {
  if (s.VeltNubeUrl.empty()) return make_error("url no se encuentra definida en Sistema VELT");

  std::string kept = "<nil>";
  if (!cloud_token.empty()) {
    const Result<Respuesta> test =
        DoRequest("verify", "GET", s.VeltNubeUrl + "/api/v3/auth/verify", "", kJson, cloud_token);
    if (test && test.value().status == 200) return cloud_token;
    if (test && test.value().status == kTokenExpirado) {
      cloud_token.clear();
    } else {
      kept = failure_of(test);
    }
  }
  if (cloud_token.empty()) {
    Object credenciales;
    credenciales.set("numuser", s.NumUser);
    credenciales.set("password", s.Password);
    const Result<Respuesta> login = DoRequest("login", "POST", s.VeltNubeUrl + "/api/v3/login",
                                              json::write(credenciales), kJson, "");
    if (login && login.value().status == 201) {
      if (const Object* o = login.value().valor.as_object()) {
        const Value* token = o->find("token");
        if (token != nullptr && token->as_string() != nullptr) return *token->as_string();
      }
    }
    kept = failure_of(login);
  }
  return make_error("Imposible realizar Login en VeltNube: " + kept);
}

Result<Value> VeltNubeSql::exectQuery(apireq::Req& req) {
  const std::string query(query_string(req.ctx()));
  Result<std::string> token = token_de_sesion(req);
  if (!token) return token.error();
  const sesion::Sesion& s = sesion_de(req);
  const std::string url =
      s.VeltNubeUrl + "/api/v3/queries/exec/" + escape_segment(Uid) + "?" + query;
  Result<Respuesta> answer = DoRequest("query", "GET", url, "", kXml, token.value());
  if (!answer) return answer.error();
  return std::move(answer.value().valor);
}

}  // namespace velt::veltnube
