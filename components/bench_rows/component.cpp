// The benchmark component behind the component ABI. It keeps no data: a login succeeds for
// anyone (one row of permissions, one configuration row, no loyalty module) and every other
// exec3 call, `Arts`/`List` above all, answers the same 20 article rows, built once. The rows
// have the shape of the demo ERP's article rows, so that the server decodes the same kinds of
// values (codes, descriptions, amounts with a decimal point) as in real use.
// A record that holds "espera-N" (an article search for it, say) makes the call last N
// milliseconds, as an ERP's call on a busy database does.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "velt_component.h"

struct velt_instance {
  std::atomic<uint32_t> refs{1};
};

namespace velt::bench_rows {
namespace {

enum DispatchId : int32_t {
  kExec3 = 1,
  kSetActivexParams = 2,
};

struct Method {
  std::string_view name;
  DispatchId id;
  uint32_t argc;
};
constexpr Method kMethods[] = {
    {"exec3", kExec3, 3},
    {"setActivexParams", kSetActivexParams, 2},
};

constexpr int kRows = 20;

// The article rows: fixed values, varied enough that no two rows are alike.
std::string make_article_rows() {
  static constexpr const char* kKinds[] = {"TUERCA HEXAGONAL", "TUERCA MARIPOSA",
                                           "TUERCA DE SEGURIDAD", "TUERCA CIEGA"};
  static constexpr const char* kSizes[] = {"1/4", "5/16", "3/8", "1/2", "5/8"};
  std::string xml = "<rows>";
  char row[512];
  for (int i = 0; i < kRows; ++i) {
    const int number = 1 + i * 8;
    const int cents = 150 + i * 37;
    const int stock = 40 + (i * 53) % 700;
    const int written = std::snprintf(
        row, sizeof row,
        "<row numart=\"FE%05d\" codigo=\"75010000%05d\" descrip=\"%s %s PULG ACERO %s\" "
        "unidad=\"PZA\" precio=\"%d.%02d\" existencia=\"%d.0\" linea=\"TORN\" "
        "foto=\"FE%05d.png\"/>",
        number, number, kKinds[i % 4], kSizes[i % 5], i % 2 == 0 ? "GALVANIZADO" : "INOXIDABLE",
        cents / 100, cents % 100, stock, number);
    xml.append(row, static_cast<size_t>(written));
  }
  xml += "</rows>";
  return xml;
}

// Built before the server can call in (the library's initialisation) and only read after.
const std::string& article_rows() {
  static const std::string rows = make_article_rows();
  return rows;
}

constexpr std::string_view kPermissions =
    "<rows><row venta=\"true\" inventario=\"true\" precios=\"true\"/></rows>";
constexpr std::string_view kConfig =
    "<rows><row nomcia=\"FERRETERIA DE PRUEBA\" veltnubeurl=\"\"/></rows>";
// What a company without the loyalty module answers.
constexpr std::string_view kNoModule = "BAD";
constexpr std::string_view kOk = "OK";

std::string_view answer_of(std::string_view class_name, std::string_view method) {
  if (class_name == "Auth") {
    if (method == "login") return kOk;
    if (method == "getPermisos") return kPermissions;
    if (method == "getConfig") return kConfig;
  }
  if (class_name == "Nadro" && method == "existeModulo") return kNoModule;
  return article_rows();
}

// Waits as long as the record asks: "espera-" and a number of milliseconds.
void wait_as_asked(std::string_view record) {
  constexpr std::string_view kAsk = "espera-";
  const size_t at = record.find(kAsk);
  if (at == std::string_view::npos) return;
  int ms = 0;
  for (size_t i = at + kAsk.size(); i < record.size() && record[i] >= '0' && record[i] <= '9';
       ++i) {
    ms = ms * 10 + (record[i] - '0');
    if (ms > 60000) break;
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

velt_hresult answer_text(velt_variant* result, std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return VELT_E_OUTOFMEMORY;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  result->kind = VELT_VT_BSTR;
  result->value.text = copy;
  return VELT_S_OK;
}

velt_hresult CreateInstance(const char* clsid, velt_instance** out) {
  if (out == nullptr) return VELT_E_POINTER;
  *out = nullptr;
  if (clsid == nullptr) return VELT_E_POINTER;
  *out = new (std::nothrow) velt_instance();
  return *out != nullptr ? VELT_S_OK : VELT_E_OUTOFMEMORY;
}

uint32_t AddRef(velt_instance* instance) {
  return instance != nullptr ? instance->refs.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
}

uint32_t Release(velt_instance* instance) {
  if (instance == nullptr) return 0;
  const uint32_t left = instance->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete instance;
  return left;
}

velt_hresult get_id_of_name(velt_instance* instance, const char* name, int32_t* dispid) {
  if (instance == nullptr || name == nullptr || dispid == nullptr) return VELT_E_POINTER;
  for (const Method& m : kMethods) {
    if (m.name == name) {
      *dispid = m.id;
      return VELT_S_OK;
    }
  }
  return VELT_DISP_E_UNKNOWNNAME;
}

velt_hresult Invoke(velt_instance* instance, int32_t dispid, const char* const* args, uint32_t argc,
                    velt_variant* result, velt_excepinfo* excep) {
  if (instance == nullptr || result == nullptr) return VELT_E_POINTER;
  *result = velt_variant{};
  if (excep != nullptr) *excep = velt_excepinfo{};
  const Method* method = nullptr;
  for (const Method& m : kMethods) {
    if (m.id == dispid) method = &m;
  }
  if (method == nullptr) return VELT_DISP_E_MEMBERNOTFOUND;
  if (argc != method->argc) return VELT_DISP_E_BADPARAMCOUNT;
  if (args == nullptr) return VELT_E_POINTER;
  for (uint32_t i = 0; i < argc; ++i) {
    if (args[i] == nullptr) return VELT_E_POINTER;
  }
  if (method->id == kSetActivexParams) return answer_text(result, kOk);
  wait_as_asked(args[2]);
  return answer_text(result, answer_of(args[0], args[1]));
}

void variant_clear(velt_variant* v) {
  if (v == nullptr) return;
  if (v->kind == VELT_VT_BSTR) std::free(v->value.text);
  *v = velt_variant{};
}

void excepinfo_clear(velt_excepinfo* e) {
  if (e == nullptr) return;
  std::free(e->source);
  std::free(e->description);
  *e = velt_excepinfo{};
}

constexpr velt_component kComponent{
    VELT_COMPONENT_ABI_VERSION,
    CreateInstance,
    AddRef,
    Release,
    get_id_of_name,
    Invoke,
    variant_clear,
    excepinfo_clear,
};

// Builds the rows while the library loads, not inside the first timed call.
[[maybe_unused]] const bool kRowsBuilt = !article_rows().empty();

}  // namespace
}  // namespace velt::bench_rows

extern "C" __attribute__((visibility("default"))) const velt_component* velt_component_entry(void) {
  return &velt::bench_rows::kComponent;
}
