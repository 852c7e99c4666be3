#include "app/veltx/instance.h"

#include <mutex>
#include <string>
#include <vector>

namespace velt::veltx {

// Requests of one session may call its instance at the same time.
struct Instance::MethodIds {
  std::mutex mu;
  std::vector<std::pair<std::string, int32_t>> known;  // a few: exec3 and its kin
};

Instance::Instance(const velt_component* api, velt_instance* raw)
    : api_(api), raw_(raw), ids_(std::make_shared<MethodIds>()) {}

velt_hresult Instance::id_of(std::string_view method, int32_t& dispid) const {
  if (raw_ == nullptr || ids_ == nullptr) return VELT_E_POINTER;
  {
    std::lock_guard<std::mutex> lock(ids_->mu);
    for (const auto& [name, id] : ids_->known) {
      if (name == method) {
        dispid = id;
        return VELT_S_OK;
      }
    }
  }
  const std::string name(method);
  const velt_hresult hr = api_->get_id_of_name(raw_, name.c_str(), &dispid);
  if (VELT_FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(ids_->mu);
  ids_->known.emplace_back(name, dispid);
  return hr;
}

}  // namespace velt::veltx
