// A counted reference to one instance of the backend component. Copies add a
// reference and destruction releases one, so whoever holds an Instance keeps
// the component instance alive: a logout elsewhere never frees an instance a
// running request is still calling.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/velt_component.h"

namespace velt::veltx {

class Instance {
 public:
  Instance() = default;
  // Takes over a reference the caller already owns.
  Instance(const velt_component* api, velt_instance* raw);
  Instance(const Instance& o) : api_(o.api_), raw_(o.raw_), ids_(o.ids_) {
    if (raw_ != nullptr) api_->add_ref(raw_);
  }
  Instance(Instance&& o) noexcept
      : api_(std::exchange(o.api_, nullptr)),
        raw_(std::exchange(o.raw_, nullptr)),
        ids_(std::move(o.ids_)) {}
  Instance& operator=(Instance o) noexcept {
    std::swap(api_, o.api_);
    std::swap(raw_, o.raw_);
    std::swap(ids_, o.ids_);
    return *this;
  }
  ~Instance() { reset(); }

  void reset() {
    if (raw_ != nullptr) api_->release(std::exchange(raw_, nullptr));
    api_ = nullptr;
    ids_.reset();
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const velt_component* api() const { return api_; }
  velt_instance* raw() const { return raw_; }

  // The dispatch identifier of a method: asked of the component the first
  // time, then remembered for this instance (and every copy of it), since a
  // session's instance serves every call of the session. A failed look-up
  // is not remembered.
  velt_hresult id_of(std::string_view method, int32_t& dispid) const;

 private:
  struct MethodIds;

  const velt_component* api_ = nullptr;
  velt_instance* raw_ = nullptr;
  std::shared_ptr<MethodIds> ids_;
};

}  // namespace velt::veltx
