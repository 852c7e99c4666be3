// A counted reference to one instance of the backend component. Copies add a
// reference and destruction releases one, so whoever holds an Instance keeps
// the component instance alive: a logout elsewhere never frees an instance a
// running request is still calling.
#pragma once

#include <utility>

#include "platform/velt_component.h"

namespace velt::veltx {

class Instance {
 public:
  Instance() = default;
  // Takes over a reference the caller already owns.
  Instance(const velt_component* api, velt_instance* raw) : api_(api), raw_(raw) {}
  Instance(const Instance& o) : api_(o.api_), raw_(o.raw_) {
    if (raw_ != nullptr) api_->add_ref(raw_);
  }
  Instance(Instance&& o) noexcept
      : api_(std::exchange(o.api_, nullptr)), raw_(std::exchange(o.raw_, nullptr)) {}
  Instance& operator=(Instance o) noexcept {
    std::swap(api_, o.api_);
    std::swap(raw_, o.raw_);
    return *this;
  }
  ~Instance() { reset(); }

  void reset() {
    if (raw_ != nullptr) api_->release(std::exchange(raw_, nullptr));
    api_ = nullptr;
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const velt_component* api() const { return api_; }
  velt_instance* raw() const { return raw_; }

 private:
  const velt_component* api_ = nullptr;
  velt_instance* raw_ = nullptr;
};

}  // namespace velt::veltx
