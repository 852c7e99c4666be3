#include "app/middleware/outside_turns.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/settings/settings.h"
#include "pkg/apiresp/apiresp.h"

namespace velt::middleware {

namespace {

constexpr std::string_view kTooMany =
    "Demasiadas peticiones en curso a servicios externos para esta sesión; intente de nuevo en "
    "unos segundos";

// The turns each session holds, by its token; only sessions holding some.
struct Turns {
  std::mutex mu;
  std::unordered_map<std::string, size_t> held;
};

class Turn {
 public:
  Turn(std::shared_ptr<Turns> turns, std::string token)
      : turns_(std::move(turns)), token_(std::move(token)) {}
  ~Turn() {
    std::lock_guard lock(turns_->mu);
    auto it = turns_->held.find(token_);
    if (--it->second == 0) turns_->held.erase(it);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::shared_ptr<Turns> turns_;
  std::string token_;
};

}  // namespace

OutsideTurnCheck outside_turns(std::function<size_t()> limit) {
  auto turns = std::make_shared<Turns>();
  return [turns, limit = std::move(limit)](net::Context& ctx,
                                           const sesion::Sesion& session) -> std::shared_ptr<void> {
    {
      std::lock_guard lock(turns->mu);
      auto [it, added] = turns->held.try_emplace(session.Token, 0);
      if (it->second < limit()) {
        ++it->second;
        return std::make_shared<Turn>(turns, session.Token);
      }
      if (added) turns->held.erase(it);
    }
    ctx.set_header("Retry-After", "1");
    ctx.respond(429, apiresp::Error(kTooMany), apiresp::kJsonContentType);
    ctx.abort();
    return nullptr;
  };
}

OutsideTurnCheck outside_turns() {
  return outside_turns([] {
    const long limit = settings::get().MaxOutsideRequestsPerSession;
    return limit > 0 ? static_cast<size_t>(limit) : size_t{1};
  });
}

}  // namespace velt::middleware
