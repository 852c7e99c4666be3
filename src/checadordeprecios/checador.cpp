#include "checadordeprecios/checador.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/middleware/request_log.h"
#include "app/routekit/exchange.h"
#include "app/settings/settings.h"
#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"
#include "pkg/logger/logger.h"
#include "pkg/xml/text_format.h"
#include "platform/calendar.h"

namespace velt::checadordeprecios {

namespace {

constexpr char kSinFolder[] =
    "no es posible usar esta ruta si no está definida la variable -V1FOLDERCIA- en el registro "
    "de windows";
constexpr char kArticuloLog[] = "Error Checador.GetArticulo(): ";
constexpr char kCiaLog[] = "Error Checador.GetCia(): ";

// Set once at start and only read afterwards. Every request takes its own
// reference under the lock, so even a second start-up (tests) never frees
// an instance a running request still calls.
struct Estado {
  std::mutex mu;
  veltx::Instance instance;
  std::string folder;
};
Estado& estado() {
  static auto* e = new Estado();  // used until the process ends
  return *e;
}

void consola(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

std::string fecha_hora() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  platform::local_calendar(now, tm);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(stamp, n);
}

kit::ComponentCall llamada_checador(const ops::Operation& op, std::string_view log_prefix) {
  return {op, {kit::InstanceSource::Kind::kHeld, instancia}, std::string(log_prefix), {}};
}

// The answer's rows; null when there are none or the text could not be read.
Value filas(const Value& answer) {
  return veltx::XmlToMapRows(kit::require_text(answer, "ChecadorPrecios"));
}

}  // namespace

Result<void> init() {
  auto instance = veltx::NewVeltX();
  if (!instance) {
    consola(stderr, fecha_hora() + " " + instance.error().message);
    return instance.error();
  }
  const std::string folder = settings::get().V1foldercia;
  {
    std::lock_guard<std::mutex> lock(estado().mu);
    estado().instance = instance.value();
    estado().folder = folder;
  }
  const bool bound = veltx::SetActivexParams(instance.value(), folder, "SUPER").ok();
  consola(stdout, bound ? "OK" : "BAD");
  return {};
}

veltx::Instance instancia() {
  std::lock_guard<std::mutex> lock(estado().mu);
  return estado().instance;
}

std::string checker_folder() {
  std::lock_guard<std::mutex> lock(estado().mu);
  return estado().folder;
}

std::string texto_de(const Value& v) {
  if (const std::string* s = v.as_string()) return *s;
  if (const bool* b = std::get_if<bool>(&v.v)) return *b ? "true" : "false";
  if (const float* f = std::get_if<float>(&v.v)) {
    std::string out;
    xml::append_number(out, *f);
    return out;
  }
  // Rows hold only texts, booleans and single-precision numbers.
  throw std::logic_error("a row value of an unexpected kind");
}

Result<Value> GetArticulo(const Checador& c, apireq::Req& req) {
  const std::string folder = checker_folder();
  if (folder.empty()) {
    // Through the access log's buffer: standard output may be stuck, and
    // its lines must stay whole among the access lines.
    middleware::access_log_buffer().push("cachando error 1");
    log::line(folder + " | " + kArticuloLog + kSinFolder);
    return make_error(kSinFolder);
  }
  // This line names the folder rather than the request.
  auto answer = kit::exchange(req, llamada_checador(ops::kChecadorGetArticulo, ""), c.Numartcodigo);
  if (!answer) {
    log::line(folder + " | " + kArticuloLog + answer.error().message);
    return answer.error();
  }
  Value rows = filas(answer.value());
  Array* list = std::get_if<Array>(&rows.v);
  if (list == nullptr || list->empty()) return make_error("No se encontró artículo");
  Value row = std::move(list->front());
  Object* o = std::get_if<Object>(&row.v);
  if (o == nullptr) throw std::logic_error("a row that is not an object");
  for (auto& [key, value] : o->members()) {
    if (key == "preciopub") value = Value(texto_de(value));
  }
  return row;
}

Result<Value> GetCia(const Checador&, apireq::Req& req) {
  const std::string folder = checker_folder();
  if (folder.empty()) {
    log::line(folder + " | " + kCiaLog + kSinFolder);
    return make_error(kSinFolder);
  }
  auto answer = kit::exchange(req, llamada_checador(ops::kChecadorGetCia, kCiaLog), std::string());
  if (!answer) return answer.error();
  const Value rows = filas(answer.value());
  const Array* list = rows.as_array();
  if (list == nullptr || list->empty()) return make_error("no se encontró informacion");
  const Object* row = list->front().as_object();
  if (row == nullptr) throw std::logic_error("a row that is not an object");
  Object cia;
  for (const auto& [key, from] : {std::pair{"rfc", "rfccia"},
                                  {"nombre", "nomcia"},
                                  {"ciudad", "ciudad"},
                                  {"estado", "estado"}}) {
    const Value* v = row->find(from);
    cia.set(key, v != nullptr ? *v : Value());
  }
  return Value(std::move(cia));
}

}  // namespace velt::checadordeprecios
