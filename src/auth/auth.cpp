#include "auth/auth.h"

#include <atomic>
#include <stdexcept>

#include "app/middleware/login_limit.h"
#include "app/routekit/exchange.h"
#include "app/sesion/login_step.h"
#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
#include "app/token/token.h"
#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"
#include "pkg/json/to_value.h"
#include "platform/process.h"

namespace velt::auth {

namespace {

std::atomic<bool> primer_login{true};

// A text member of a row, matched first exactly, then without regard to
// case; a member that is not a text gives the empty text.
std::string text_member(const Value& row, std::string_view key) {
  const Object* o = row.as_object();
  if (o == nullptr) return {};
  const Value* v = o->find_fold(key);
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr ? *s : std::string();
}

constexpr char kLoginLog[] = "Error auth.Login(): ";

// A call made while the session is built, on its own new instance.
kit::ComponentCall on_new_session(const veltx::Instance& instance, const ops::Operation& op) {
  return {op,
          {kit::InstanceSource::Kind::kHeld, [instance] { return instance; }},
          kLoginLog,
          kit::first_row()};
}

Result<Value> AgregarDatosASesion(const AuthRequest& r, apireq::Req& req, LoginRes& res) {
  auto firmado = token::CrearToken(r.Numuser);
  if (!firmado) {
    req.log(kLoginLog, firmado.error().message);
    return firmado.error();
  }
  sesion::Sesion s;
  s.Key = firmado.value().key;
  s.Token = firmado.value().token;
  s.NumUser = r.Numuser;
  s.Password = r.Password;
  s.Folder = r.Folder;
  s.NumAlm = r.Numalm;
  s.FechaExpira = sesion::fecha_de(std::chrono::system_clock::now());

  auto instance = veltx::NewVeltX();
  if (!instance) {
    req.log(kLoginLog, instance.error().message);
    return make_error("No se pudo establecer conexion a Activex Veltx");
  }
  s.VeltX = std::move(instance.value());
  // From here on every way out drops `s`, and with it the instance.
  if (!veltx::SetActivexParams(s.VeltX, s.Folder, r.Numuser)) {
    return make_error("No se pudo establecer conexión al directorio de la empresa");
  }
  sesion::run_login_step(s.VeltX, s, primer_login.load());

  auto permisos = kit::exchange(req, on_new_session(s.VeltX, ops::kAuthGetPermisos), "");
  if (!permisos) return permisos.error();
  auto config = kit::exchange(req, on_new_session(s.VeltX, ops::kAuthGetConfig), "");
  if (!config) return config.error();
  res.Permisos = std::move(permisos.value());
  res.Config = std::move(config.value());
  const Value* url = res.Config.as_object()->find("veltnubeurl");
  if (url == nullptr || !url->is_string()) {
    throw std::runtime_error("Auth.getConfig: no text \"veltnubeurl\" in the configuration row");
  }
  s.VeltNubeUrl = *url->as_string();
  res.Token = s.Token;
  sesion::Lista().AgregarSesion(std::move(s));
  return Value();
}

}  // namespace

bool is_first_login() {
  return primer_login.load();
}

Result<void> validacion(AuthRequest& r) {
  if (r.Numuser.empty()) return make_error("Numero de usuario requerido - (numuser)");
  if (r.Password.empty()) return make_error("Password de usuario requerida - (password)");
  if (r.Folder.empty()) return make_error("Directorio de empresa requerido - (folder)");
  // A bare company name lives under the ERP's root folder; a path is kept.
  if (r.Folder.find(platform::kPathSeparator) == std::string::npos) {
    std::string root = settings::get().RootFolder;
    if (root.empty() || root.back() != platform::kPathSeparator) root += platform::kPathSeparator;
    r.Folder = root + r.Folder;
  }
  return {};
}

Result<Value> iniciarSesion(AuthRequest& r, apireq::Req& req) {
  // A user or an address that keeps guessing is turned away before the
  // component spends any work on it.
  middleware::LoginLimiter& limit = middleware::login_limit();
  if (auto admitted = limit.admit(r.Folder, r.Numuser, req.ctx().client_ip()); !admitted) {
    return admitted.error();
  }
  auto answer = kit::exchange(
      req, {ops::kAuthUserLogin, {kit::InstanceSource::Kind::kFresh, {}}, kLoginLog, kit::text()},
      r);
  if (!answer) return answer.error();
  if (const std::string& text = *answer.value().as_string(); text != "OK") {
    limit.refused(req.ctx(), r.Folder, r.Numuser);
    return make_error(text);
  }
  limit.accepted(r.Folder, r.Numuser);
  LoginRes res;
  if (auto added = AgregarDatosASesion(r, req, res); !added) return added.error();
  primer_login.store(false);
  return json::to_value(res);
}

Result<Value> conAlmacenes(apireq::Req& req, const veltx::Answer& answer) {
  const Value rows = veltx::XmlToMapRows(kit::require_text(answer, "Auth.getEmpresas"));
  const Array* list = rows.as_array();
  if (list == nullptr) return Value();
  std::vector<Empresa> empresas;
  for (const Value& row : *list) {
    empresas.push_back(Empresa{text_member(row, "nombre"), text_member(row, "dir"), std::nullopt});
  }
  // A company whose warehouses cannot be read is still listed, without them.
  const kit::ComponentCall almacenes{ops::kAuthGetAlmacenes,
                                     {kit::InstanceSource::Kind::kFresh, {}},
                                     "Error auth.getEmpresas() al llamar a getAlmacenes en VeltX: ",
                                     kit::rows()};
  for (Empresa& e : empresas) {
    auto alm_rows = kit::exchange(req, almacenes, e.Dir);
    if (!alm_rows) continue;
    if (const Array* alms = alm_rows.value().as_array()) {
      e.Almacenes.emplace();
      for (const Value& row : *alms) {
        e.Almacenes->push_back(Almacen{text_member(row, "numalm"), text_member(row, "nomalm")});
      }
    }
  }
  return json::to_value(empresas);
}

Result<Value> getPermisosSupervisor(AuthRequest& r, apireq::Req& req) {
  r.Folder = req.sesion()->Folder;
  auto answer = kit::exchange(req, {ops::kAuthSupervisorLogin, {}, kLoginLog, kit::text()}, r);
  if (!answer) return answer.error();
  if (const std::string& text = *answer.value().as_string(); text != "OK") {
    return make_error(text);
  }
  return kit::exchange(
      req,
      {ops::kAuthGetPermisosSupervisor, {}, "Error auth.getPermisosSupervisor(): ", kit::rows()},
      r.Numuser);
}

Result<Value> verificarToken(std::string&, apireq::Req& req) {
  if (!sesion::Lista().BuscarSesion(req.sesion()->Token)) {
    return make_error("Sesion no encontrada");
  }
  return Value("OK");
}

Result<Value> cerrarSesion(std::string&, apireq::Req& req) {
  // Dropping the stored records releases their instance references; requests
  // still running keep theirs until they end.
  sesion::Lista().quitar_por_token(req.sesion()->Token);
  return Value(true);
}

}  // namespace velt::auth
