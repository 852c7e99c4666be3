// The component's face towards the server: instances, name look-up and
// invocation behind the C ABI, with business refusals turned into exceptions
// whose source is the user's message.
#include <strings.h>
#include <unistd.h>

#include <limits.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "call.h"
#include "refusal.h"
#include "velt_component.h"

// The reference count starts at 1 for the creator. folder and numuser are the binding set by
// setActivexParams, which exec3 copies at the start of each call.
struct velt_instance {
  std::atomic<uint32_t> references{1};
  std::mutex mutex;  // guards the binding; calls themselves run in parallel
  std::string folder;
  std::string numuser;
};

namespace demo_erp {
namespace {

// get_id_of_name hands out these ids and Invoke dispatches on them.
enum DispatchId : int32_t {
  kExec3 = 1,
  kSetActivexParams = 2,
  kGetCurDir = 3,
  kFallar = 4,
};

struct Method {
  const char* name;
  DispatchId id;
  uint32_t argc;
};

// Invoke requires the argument count to match argc exactly.
constexpr Method kMethods[] = {
    {"exec3", kExec3, 3},
    {"setActivexParams", kSetActivexParams, 2},
    {"getCurDir", kGetCurDir, 0},
    {"fallar", kFallar, 0},
};

// Allocated with malloc because variant_clear frees with free. A failed allocation throws
// bad_alloc, which Invoke turns into VELT_E_OUTOFMEMORY.
char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

// Never throws: it runs inside the handlers of Invoke. A text that cannot be
// allocated is left null, which the ABI allows.
char* copy_text_or_null(const std::string& text) noexcept {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

// Always returns VELT_DISP_E_EXCEPTION. The source carries the message the user sees and the
// description carries the detail.
velt_hresult raise_exception(velt_excepinfo* excep, const std::string& source,
                             const std::string& description) noexcept {
  if (excep != nullptr) {
    excep->source = copy_text_or_null(source);
    excep->description = copy_text_or_null(description);
  }
  return VELT_DISP_E_EXCEPTION;
}

velt_hresult answer_text(velt_variant* result, const std::string& text) {
  result->kind = VELT_VT_BSTR;
  result->value.text = copy_text(text);
  return VELT_S_OK;
}

velt_hresult exec3(velt_instance* instance, const char* const* args, velt_variant* result,
                   velt_excepinfo* excep) {
  // The arguments are class, method and parameter, and a null argument reads as an empty string.
  std::string class_name = args[0] != nullptr ? args[0] : "";
  std::string method = args[1] != nullptr ? args[1] : "";
  std::string param = args[2] != nullptr ? args[2] : "";
  const Served* found = find_handler(class_name, method);
  // An unknown pair is refused before the binding is even read.
  if (found == nullptr) {
    return raise_exception(excep, "Metodo no disponible: " + class_name + "." + method,
                           "the ERP has no method " + class_name + "." + method);
  }
  std::string folder, numuser;
  {
    std::lock_guard lock(instance->mutex);
    folder = instance->folder;
    numuser = instance->numuser;
  }
  CallContext context(std::move(folder), std::move(numuser));
  Answer answer = run_for_user(ops::Operation{class_name, method}, *found, context, param);
  // An answer of nothing leaves result as the VELT_VT_EMPTY that Invoke set.
  if (answer.text) return answer_text(result, *answer.text);
  return VELT_S_OK;
}

// Binds the instance to a company folder; a folder that is not a company is
// refused so that the server reports the failed binding.
velt_hresult SetActivexParams(velt_instance* instance, const char* const* args) {
  std::string folder = args[0] != nullptr ? args[0] : "";
  std::string numuser = args[1] != nullptr ? args[1] : "";
  // Called before the lock is taken; when it refuses the folder, it throws and the previous
  // binding stays as it was.
  open_company(folder);
  std::lock_guard lock(instance->mutex);
  instance->folder = std::move(folder);
  instance->numuser = std::move(numuser);
  return VELT_S_OK;
}

velt_hresult get_cur_dir(velt_variant* result) {
  char buffer[PATH_MAX];
  // A failed getcwd returns VELT_E_FAIL with no exception info.
  if (getcwd(buffer, sizeof buffer) == nullptr) return VELT_E_FAIL;
  return answer_text(result, buffer);
}

// Only the clsid's nullness is checked, never its value. *out is nulled first so that a failure
// leaves null behind.
velt_hresult CreateInstance(const char* clsid, velt_instance** out) {
  if (out == nullptr) return VELT_E_POINTER;
  *out = nullptr;
  if (clsid == nullptr) return VELT_E_INVALIDARG;
  *out = new (std::nothrow) velt_instance();
  return *out != nullptr ? VELT_S_OK : VELT_E_OUTOFMEMORY;
}

uint32_t AddRef(velt_instance* instance) {
  return instance->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t Release(velt_instance* instance) {
  // acq_rel ordering makes the writes of the other holders visible to the thread that deletes the
  // instance.
  uint32_t left = instance->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete instance;
  return left;
}

// Method names compare without regard to case, as IDispatch does.
velt_hresult get_id_of_name(velt_instance* instance, const char* name, int32_t* dispid) {
  if (instance == nullptr || name == nullptr || dispid == nullptr) return VELT_E_POINTER;
  for (const Method& method : kMethods) {
    // Comparison ignores case, so "EXEC3" finds kExec3.
    if (strcasecmp(method.name, name) == 0) {
      *dispid = method.id;
      return VELT_S_OK;
    }
  }
  return VELT_DISP_E_UNKNOWNNAME;
}

velt_hresult Invoke(velt_instance* instance, int32_t dispid, const char* const* args, uint32_t argc,
                    velt_variant* result, velt_excepinfo* excep) {
  // result and excep are reset before anything else, so every later return leaves them defined.
  if (instance == nullptr || result == nullptr) return VELT_E_POINTER;
  result->kind = VELT_VT_EMPTY;
  if (excep != nullptr) *excep = velt_excepinfo{nullptr, nullptr};
  const Method* method = nullptr;
  for (const Method& candidate : kMethods) {
    if (candidate.id == dispid) method = &candidate;
  }
  if (method == nullptr) return VELT_DISP_E_MEMBERNOTFOUND;
  if (argc != method->argc) return VELT_DISP_E_BADPARAMCOUNT;
  // A nonzero argument count with no argument array is rejected before any handler reads args[0].
  if (argc > 0 && args == nullptr) return VELT_E_POINTER;
  // Exceptions are turned into results here: a Refusal keeps its own user text, bad_alloc becomes
  // VELT_E_OUTOFMEMORY with no info, and any other std::exception gets a generic source with
  // what() as the description.
  try {
    switch (method->id) {
      case kExec3:
        return exec3(instance, args, result, excep);
      case kSetActivexParams:
        return SetActivexParams(instance, args);
      case kGetCurDir:
        return get_cur_dir(result);
      case kFallar:
        return raise_exception(excep, "Falla provocada para pruebas",
                               "fallar always raises an exception");
    }
    return VELT_DISP_E_MEMBERNOTFOUND;
  } catch (const Refusal& refusal) {
    return raise_exception(excep, refusal.what(), refusal.description());
  } catch (const std::bad_alloc&) {
    return VELT_E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    return raise_exception(excep, "Error interno del ERP", error.what());
  }
}

void variant_clear(velt_variant* v) {
  if (v == nullptr) return;
  // Only a BSTR owns its text. Resetting the kind to VELT_VT_EMPTY afterwards makes a second clear
  // do nothing.
  if (v->kind == VELT_VT_BSTR) std::free(v->value.text);
  v->kind = VELT_VT_EMPTY;
  v->value.i = 0;
}

void excepinfo_clear(velt_excepinfo* e) {
  if (e == nullptr) return;
  // free of null does nothing, so info left partly filled by copy_text_or_null clears without
  // trouble.
  std::free(e->source);
  std::free(e->description);
  e->source = nullptr;
  e->description = nullptr;
}

// The functions must sit in the order the velt_component struct declares its members.
constexpr velt_component kComponent = {
    VELT_COMPONENT_ABI_VERSION,
    &CreateInstance,
    &AddRef,
    &Release,
    &get_id_of_name,
    &Invoke,
    &variant_clear,
    &excepinfo_clear,
};

}  // namespace
}  // namespace demo_erp

// The one exported C entry point: it returns the address of the static function table, which lives
// as long as the library is loaded.
extern "C" __attribute__((visibility("default"))) const velt_component* velt_component_entry(void) {
  return &demo_erp::kComponent;
}
