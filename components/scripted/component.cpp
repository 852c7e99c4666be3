// The scripted component behind the component ABI: each entry checks its arguments, lets
// calls.h do the work and hands the answer over in the ABI's own types.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "calls.h"
#include "velt_component.h"

// The ABI's opaque instance handle. refs starts at 1, so the creator holds the first reference and
// a later release() ends it; number is the id that scripted::create_instance gave, and it is
// handed back to call and release_instance.
struct velt_instance {
  explicit velt_instance(uint64_t n) : number(n) {}
  std::atomic<uint32_t> refs{1};
  const uint64_t number;  // for the journal
};

namespace velt::scripted {
namespace {

// Returns a malloc'd, NUL-terminated copy that variant_clear or excepinfo_clear later frees with
// std::free; null when allocation fails. An empty view still gets a one-byte "" buffer.
char* copy_text(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  }
  return out;
}

// An absent text becomes a null pointer, never an empty string.
char* copy_optional(const std::optional<std::string>& text) {
  return text ? copy_text(*text) : nullptr;
}

// Fills result (and excep for a raise) from whichever alternative the scripted answer holds. It
// relies on invoke having zeroed both first; it returns S_OK except for an out-of-memory text or a
// raise.
velt_hresult answer(const Answer& scripted, velt_variant& result, velt_excepinfo* excep) {
  return std::visit(
      [&](const auto& a) -> velt_hresult {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, EmptyAnswer>) {
          result.kind = VELT_VT_EMPTY;
        } else if constexpr (std::is_same_v<T, NullAnswer>) {
          result.kind = VELT_VT_NULL;
        } else if constexpr (std::is_same_v<T, std::string>) {
          result.value.text = copy_text(a);
          // On failure kind is left as invoke reset it (empty), so the caller has nothing to free.
          if (!result.value.text) return VELT_E_OUTOFMEMORY;
          result.kind = VELT_VT_BSTR;
        } else if constexpr (std::is_same_v<T, bool>) {
          result.kind = VELT_VT_BOOL;
          result.value.b = a ? 1 : 0;
        } else if constexpr (std::is_same_v<T, int32_t>) {
          result.kind = VELT_VT_I4;
          result.value.i = a;
        } else if constexpr (std::is_same_v<T, double>) {
          result.kind = VELT_VT_R8;
          result.value.r8 = a;
        } else if constexpr (std::is_same_v<T, float>) {
          result.kind = VELT_VT_R4;
          result.value.r4 = a;
        } else if constexpr (std::is_same_v<T, velt_date>) {
          result.kind = VELT_VT_DATE;
          result.value.date = a;
        } else {
          // Every alternative must have a branch above: a new Answer alternative without one stops
          // compilation here.
          static_assert(std::is_same_v<T, RaiseAnswer>);
          // With no excep the call still fails with DISP_E_EXCEPTION, only without texts; a failed
          // copy leaves that field null.
          if (excep) {
            excep->source = copy_optional(a.source);
            excep->description = copy_optional(a.description);
          }
          return VELT_DISP_E_EXCEPTION;
        }
        return VELT_S_OK;
      },
      scripted);
}

// *out is cleared right after its own check, so every later failure leaves the caller a null
// handle. Only the null-ness of clsid is checked; its text is not used here.
velt_hresult create_instance(const char* clsid, velt_instance** out) {
  if (!out) return VELT_E_POINTER;
  *out = nullptr;
  if (!clsid) return VELT_E_POINTER;
  const std::optional<uint64_t> number = scripted::create_instance();
  // A nullopt from scripted::create_instance is reported as an unregistered class.
  if (!number) return VELT_REGDB_E_CLASSNOTREG;
  *out = new velt_instance(*number);
  return VELT_S_OK;
}

uint32_t add_ref(velt_instance* instance) {
  // Returns the new count; a null instance gives 0.
  return instance ? ++instance->refs : 0;
}

uint32_t release(velt_instance* instance) {
  if (!instance) return 0;
  // The atomic decrement lets exactly one caller see zero, and only that caller returns the number
  // and deletes the handle.
  const uint32_t left = --instance->refs;
  if (left == 0) {
    release_instance(instance->number);
    delete instance;
  }
  return left;
}

velt_hresult get_id_of_name(velt_instance* instance, const char* name, int32_t* dispid) {
  if (!instance || !name || !dispid) return VELT_E_POINTER;
  // dispid is written only when the name is found.
  const Method* method = method_by_name(name);
  if (!method) return VELT_DISP_E_UNKNOWNNAME;
  *dispid = method->dispid;
  return VELT_S_OK;
}

velt_hresult invoke(velt_instance* instance, int32_t dispid, const char* const* args, uint32_t argc,
                    velt_variant* result, velt_excepinfo* excep) {
  if (!instance || !result) return VELT_E_POINTER;
  *result = velt_variant{};
  if (excep) *excep = velt_excepinfo{};
  const Method* method = method_by_dispid(dispid);
  if (!method) return VELT_DISP_E_MEMBERNOTFOUND;
  if (argc != method->argc) return VELT_DISP_E_BADPARAMCOUNT;
  std::vector<std::string_view> texts;
  // With argc 0 the loop never reads args, so args may then be null. The views point into the
  // caller's texts and are valid only during call.
  for (uint32_t i = 0; i < argc; ++i) {
    if (!args[i]) return VELT_E_POINTER;
    texts.emplace_back(args[i]);
  }
  return answer(call(instance->number, *method, texts), *result, excep);
}

void variant_clear(velt_variant* v) {
  if (!v) return;
  // Only a BSTR owns memory; resetting the kind to empty makes a second clear a no-op.
  if (v->kind == VELT_VT_BSTR) std::free(v->value.text);
  *v = velt_variant{};
}

void excepinfo_clear(velt_excepinfo* e) {
  if (!e) return;
  // free(nullptr) does nothing, so fields left null are fine.
  std::free(e->source);
  std::free(e->description);
  *e = velt_excepinfo{};
}

// The function table in the order velt_component declares; with static storage, the pointer the
// entry point returns stays valid for the life of the library.
constexpr velt_component kComponent{
    VELT_COMPONENT_ABI_VERSION,
    create_instance,
    add_ref,
    release,
    get_id_of_name,
    invoke,
    variant_clear,
    excepinfo_clear,
};

}  // namespace
}  // namespace velt::scripted

// The exported C symbol a host looks up to reach the table; default visibility keeps it exported
// even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) const velt_component* velt_component_entry(void) {
  return &velt::scripted::kComponent;
}
