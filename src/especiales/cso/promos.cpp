#include "especiales/cso/promos.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/settings/settings.h"
#include "app/veltx/veltx.h"
#include "especiales/cso/call_log.h"
#include "especiales/cso/credentials.h"
#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"
#include "especiales/cso/soap.h"
#include "pkg/logger/logger.h"

namespace velt::cso {

namespace {

// Folders whose refresh task is running or has run. A folder is recorded when
// its task starts, so that two logins in quick succession never start two
// tasks, and removed only when the task ends before it had its credentials.
struct Registry {
  std::mutex mu;
  std::vector<std::string> folders;
  RefreshWait wait;
  std::function<void(const std::string&)> ended;
};

Registry& registry() {
  static auto* r = new Registry();  // used by detached tasks until the process ends
  return *r;
}

bool record_promotions(const std::string& folder) {
  std::lock_guard<std::mutex> lock(registry().mu);
  auto& folders = registry().folders;
  if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return false;
  folders.push_back(folder);
  return true;
}

void forget(const std::string& folder) {
  std::lock_guard<std::mutex> lock(registry().mu);
  auto& folders = registry().folders;
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
}

bool wait_for_next_cycle() {
  RefreshWait wait;
  {
    std::lock_guard<std::mutex> lock(registry().mu);
    wait = registry().wait;
  }
  if (!wait) {
    std::this_thread::sleep_for(kRefreshInterval);
    return true;
  }
  return wait(kRefreshInterval);
}

void notify_ended(const std::string& folder) {
  std::function<void(const std::string&)> ended;
  {
    std::lock_guard<std::mutex> lock(registry().mu);
    ended = registry().ended;
  }
  if (ended) ended(folder);
}

constexpr char kCredencialesLine[] = "Error al traer credenciales - nadro leerPromosNadroSiempre";
constexpr char kRefreshStartedLine[] = "Inicia leerPromosNadroSiempre - nadro ";

// What a task holds for its whole life: its own instance, bound to the
// folder, and the company's endpoint selector.
struct Task {
  veltx::Instance instance;
  std::string num_url;
};

// The task's instance and selector, with the record's credentials filled;
// a failure of any of that has been logged where there is a line for it.
Result<Task> SetUp(GetPromocionesEspeciales& record, const std::string& folder) {
  Result<veltx::Instance> instance = veltx::NewVeltX();
  if (!instance.ok()) return instance.error();
  if (Result<void> bound = veltx::SetActivexParams(instance.value(), folder, "1"); !bound) {
    log::line("Error al setear folder - nadro leerPromosNadroSiempre");
    return bound.error();
  }
  std::optional<CompanyCredentials> credentials;
  try {
    credentials = read_company_credentials(instance.value());
  } catch (const std::exception& e) {
    log::line(std::string(kCredencialesLine) + ": " + e.what());
    return make_error(e.what());
  }
  if (!credentials) {
    log::line(kCredencialesLine);
    return make_error(kCredencialesLine);
  }
  record.Xmlns = settings::get().NadroNamespace;
  record.Request.Usuario = credentials->nadrousr;
  record.Request.Password = credentials->nadropsw;
  record.Request.CodigoCadena = credentials->idcadena;
  // The company's own endpoint: the credentials go nowhere else.
  return Task{std::move(instance.value()), credentials->nadrourlws};
}

// One fetch and hand-over. False when the task is to end.
bool run_cycle(const GetPromocionesEspeciales& record, const Task& task) {
  const Result<Answer> answer = CallWsNadro(task.num_url, "GetPromocionesEspeciales", record);
  if (!answer) return true;  // already logged; the next cycle tries again
  const std::string& text = answer.value().text;
  if (Result<void> accepted = refused(XmlToMapRows(text)); !accepted) {
    // An answer of an unexpected shape is logged where it was read; the next
    // cycle tries again. A refusal ends the task.
    if (!accepted.error().is(ErrorKind::kInvalid)) return true;
    log::line("Error leerPromosNadroSiempre() al llamar a WS GetPromocionesEspeciales: " +
              accepted.error().message);
    return false;
  }
  const Result<Value> stored = veltx::Call(ops::kNadroActualizarPromos, text);
  if (!stored.ok()) {
    log::line("Error leerPromosNadroSiempre() al llamar a Activex ActualizarPromos(): " +
              stored.error().message);
    return false;
  }
  guardarDatosNadroWSLog("8", "", "", "", "", "", "", text, "", task.instance);
  return true;
}

void run_task(std::string folder) {
  try {
    GetPromocionesEspeciales record;
    record.leerPromosNadroSiempre(folder);
  } catch (...) {
    // Nothing in a background task may end the process.
  }
  try {
    notify_ended(folder);
  } catch (...) {
  }
}

}  // namespace

void GetPromocionesEspeciales::leerPromosNadroSiempre(const std::string& folder) {
  bool has_credentials = false;
  try {
    const Result<Task> task = SetUp(*this, folder);
    if (!task) {
      forget(folder);
      return;
    }
    has_credentials = true;
    for (;;) {
      bool go_on = true;
      try {
        go_on = run_cycle(*this, task.value());
      } catch (const std::exception& e) {
        // An answer of an unexpected shape: try again at the next cycle.
        log::line(std::string("Error leerPromosNadroSiempre(): ") + e.what());
      }
      if (!go_on || !wait_for_next_cycle()) return;
    }
  } catch (...) {
    // Out of memory, a failing thread primitive: end this task, not the process.
    if (!has_credentials) forget(folder);
  }
}

bool LeerPromosNadro(const std::string& folder) {
  if (!record_promotions(folder)) return false;
  // Written before the task's own lines and before the login that starts it
  // is answered: the log tells which login started a refresh, and that no
  // other did.
  log::line(std::string(kRefreshStartedLine) + folder);
  try {
    std::thread(run_task, folder).detach();
  } catch (...) {
    log::line(std::string("Error al iniciar leerPromosNadroSiempre - nadro ") + folder);
    forget(folder);  // no task could start; a later login may try again
    return false;
  }
  return true;
}

void set_refresh_wait(RefreshWait wait) {
  std::lock_guard<std::mutex> lock(registry().mu);
  registry().wait = std::move(wait);
}

void set_refresh_ended(std::function<void(const std::string& folder)> ended) {
  std::lock_guard<std::mutex> lock(registry().mu);
  registry().ended = std::move(ended);
}

}  // namespace velt::cso
