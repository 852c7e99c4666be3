#include "auth/auth.h"

#include <atomic>
#include <stdexcept>

#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
#include "app/token/token.h"
#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"
#include "especiales/cso/auth.h"
#include "platform/process.h"

namespace velt::auth {

namespace {

std::atomic<bool> primer_login{true};

// The cases the component answers in no shape the login knows end as server
// errors: no session is stored.
const std::string& RequireText(const Value& v, const char* what) {
  const std::string* s = v.as_string();
  if (s == nullptr)
    throw std::runtime_error(std::string(what) + ": the component answered no text");
  return *s;
}

Value FirstRow(const Value& answer, const char* what) {
  const Value rows = veltx::XmlToMapRows(RequireText(answer, what));
  const Array* list = rows.as_array();
  if (list == nullptr || list->empty()) {
    throw std::runtime_error(std::string(what) + ": the component answered no rows");
  }
  return list->front();
}

// A text member of a row, matched first exactly, then without regard to
// case; a member that is not a text gives the empty text.
std::string TextMember(const Value& row, std::string_view key) {
  const Object* o = row.as_object();
  if (o == nullptr) return {};
  const Value* v = o->find_fold(key);
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr ? *s : std::string();
}

Result<Value> AgregarDatosASesion(const AuthRequest& r, apireq::Req& req, LoginRes& res) {
  auto firmado = token::CrearToken(r.Numuser);
  if (!firmado) {
    req.Log("Error auth.Login(): ", firmado.error().message);
    return firmado.error();
  }
  sesion::Sesion s;
  s.Key = firmado.value().key;
  s.Token = firmado.value().token;
  s.NumUser = r.Numuser;
  s.Password = r.Password;
  s.Folder = r.Folder;
  s.NumAlm = r.Numalm;
  s.FechaExpira = sesion::FechaDe(std::chrono::system_clock::now());

  auto instance = veltx::NewVeltX();
  if (!instance) {
    req.Log("Error auth.Login(): ", instance.error().message);
    return make_error("No se pudo establecer conexion a Activex Veltx");
  }
  s.VeltX = std::move(instance.value());
  // From here on every way out drops `s`, and with it the instance.
  if (veltx::SetActivexParams(s.VeltX, s.Folder, r.Numuser) == "BAD") {
    return make_error("No se pudo establecer conexión al directorio de la empresa");
  }
  cso::GetDatosNadroFromCia(s.VeltX, s, s.Folder, primer_login.load());

  auto permisos = veltx::CallWithObj(s.VeltX, "Auth", "getPermisos", "");
  if (!permisos) {
    req.Log("Error auth.Login(): ", permisos.error().message);
    return permisos.error();
  }
  auto config = veltx::CallWithObj(s.VeltX, "Auth", "getConfig", "");
  if (!config) {
    req.Log("Error auth.Login(): ", config.error().message);
    return config.error();
  }
  res.Permisos = FirstRow(permisos.value(), "Auth.getPermisos");
  res.Config = FirstRow(config.value(), "Auth.getConfig");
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

bool PrimerLogin() {
  return primer_login.load();
}

std::optional<Error> validacion(AuthRequest& r) {
  if (r.Numuser.empty()) return make_error("Numero de usuario requerido - (numuser)");
  if (r.Password.empty()) return make_error("Password de usuario requerida - (password)");
  if (r.Folder.empty()) return make_error("Directorio de empresa requerido - (folder)");
  // A bare company name lives under the ERP's root folder; a path is kept.
  if (r.Folder.find(platform::kPathSeparator) == std::string::npos) {
    std::string root = settings::Get().RootFolder;
    if (root.empty() || root.back() != platform::kPathSeparator) root += platform::kPathSeparator;
    r.Folder = root + r.Folder;
  }
  return std::nullopt;
}

Result<LoginRes> iniciarSesion(AuthRequest& r, apireq::Req& req) {
  if (auto err = validacion(r)) return *err;
  auto answer = veltx::Call("Auth", "login", r);
  if (!answer) {
    req.Log("Error auth.Login(): ", answer.error().message);
    return answer.error();
  }
  const std::string& text = RequireText(answer.value(), "Auth.login");
  if (text != "OK") return make_error(text);
  LoginRes res;
  if (auto added = AgregarDatosASesion(r, req, res); !added) return added.error();
  primer_login.store(false);
  return res;
}

Result<std::optional<std::vector<Empresa>>> obtenerEmpresas(apireq::Req& req) {
  auto answer = veltx::Call("Auth", "getEmpresas", settings::Get().RootFolder);
  if (!answer) {
    req.Log("Error auth.getEmpresas(): ", answer.error().message);
    return answer.error();
  }
  const Value rows = veltx::XmlToMapRows(RequireText(answer.value(), "Auth.getEmpresas"));
  const Array* list = rows.as_array();
  if (list == nullptr) return std::optional<std::vector<Empresa>>();
  std::vector<Empresa> empresas;
  for (const Value& row : *list) {
    empresas.push_back(Empresa{TextMember(row, "nombre"), TextMember(row, "dir"), std::nullopt});
  }
  for (Empresa& e : empresas) {
    auto almacenes = veltx::Call("Auth", "getAlmacenes", e.Dir);
    if (!almacenes) {
      req.Log("Error auth.getEmpresas() al llamar a getAlmacenes en VeltX: ",
              almacenes.error().message);
      continue;
    }
    const Value alm_rows = veltx::XmlToMapRows(RequireText(almacenes.value(), "Auth.getAlmacenes"));
    if (const Array* alms = alm_rows.as_array()) {
      e.Almacenes.emplace();
      for (const Value& row : *alms) {
        e.Almacenes->push_back(Almacen{TextMember(row, "numalm"), TextMember(row, "nomalm")});
      }
    }
  }
  return std::optional<std::vector<Empresa>>(std::move(empresas));
}

Result<Value> getPermisosSupervisor(AuthRequest& r, apireq::Req& req) {
  r.Folder = req.sesion()->Folder;
  auto answer = veltx::CallWithReq(req, "Auth", "Login", r);
  if (!answer) {
    req.Log("Error auth.Login(): ", answer.error().message);
    return answer.error();
  }
  const std::string& text = RequireText(answer.value(), "Auth.Login");
  if (text != "OK") return make_error(text);
  auto permisos = veltx::CallWithReq(req, "Auth", "getPermisosSupervisor", r.Numuser);
  if (!permisos) {
    req.Log("Error auth.getPermisosSupervisor(): ", permisos.error().message);
    return permisos.error();
  }
  return veltx::XmlToMapRows(RequireText(permisos.value(), "Auth.getPermisosSupervisor"));
}

Result<Value> verificarToken(apireq::Req& req) {
  if (!sesion::Lista().BuscarSesion(req.sesion()->Token)) {
    return make_error("Sesion no encontrada");
  }
  return Value("OK");
}

Result<Value> cerrarSesion(apireq::Req& req) {
  // Dropping the stored records releases their instance references; requests
  // still running keep theirs until they end.
  sesion::Lista().QuitarPorToken(req.sesion()->Token);
  return Value(true);
}

Result<Value> fallar(apireq::Req& req) {
  auto answer = veltx::Call("", "fallar", "");
  if (!answer) req.Log("Error auth.Fallar(): ", answer.error().message);
  return answer;
}

Result<Value> execPrueba(apireq::Req&) {
  return veltx::Call("", "getCurDir", "");
}

}  // namespace velt::auth
