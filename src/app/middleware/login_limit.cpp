#include "app/middleware/login_limit.h"

#include <algorithm>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/metrics/app_metrics.h"
#include "app/settings/settings.h"

namespace velt::middleware {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr char kLogPrefix[] = "Error auth.Login(): ";

std::string user_key(std::string_view folder, std::string_view user) {
  std::string key = "u\n";
  key += folder;
  key += '\n';
  key += user;
  return key;
}

std::string client_key(std::string_view client) {
  return "c\n" + std::string(client);
}

long long seconds_until(TimePoint until, TimePoint now) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
  return std::max<long long>(left, 1);
}

std::string blocked(long long seconds) {
  return "Demasiados intentos fallidos de inicio de sesión; intente de nuevo en " +
         std::to_string(seconds) + " segundos";
}

}  // namespace

LoginLimiter::LoginLimiter(clock::Now now, std::function<LoginLimits()> limits)
    : now_(std::move(now)), limits_(std::move(limits)) {}

Result<void> LoginLimiter::admit(std::string_view folder, std::string_view user,
                                 std::string_view client) {
  std::lock_guard lock(mu_);
  const TimePoint now = now_();
  TimePoint until = now;
  for (const std::string& key : {user_key(folder, user), client_key(client)}) {
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.locked_until > until) until = it->second.locked_until;
  }
  if (until <= now) return {};
  appmetrics::login_refused(appmetrics::LoginRefusal::kLockedOut);
  return make_error(ErrorKind::kTooManyRequests, blocked(seconds_until(until, now)));
}

bool LoginLimiter::count(const std::string& key, TimePoint now, const LoginLimits& limits) {
  Entry& e = entries_[key];
  if (e.locked_until > now) return false;  // refused while locked: already counted out
  if (e.failures == 0 || now - e.window_start >= limits.window) {
    e.failures = 0;
    e.window_start = now;
  }
  if (++e.failures < limits.max_failures) return false;
  e.failures = 0;
  e.locked_until = now + limits.window;
  return true;
}

void LoginLimiter::refused(const net::Context& ctx, std::string_view folder,
                           std::string_view user) {
  const LoginLimits limits = limits_();
  appmetrics::login_refused(appmetrics::LoginRefusal::kCredentials);
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    const TimePoint now = now_();
    if (entries_.size() >= kMaxTracked) prune(now, limits);
    const std::string window = std::to_string(limits.window.count()) + " segundos tras " +
                               std::to_string(limits.max_failures) + " intentos fallidos";
    if (count(user_key(folder, user), now, limits)) {
      appmetrics::login_locked_out(appmetrics::LockOutOf::kUser);
      lines.push_back("bloqueado el usuario \"" + std::string(user) + "\" de " +
                      std::string(folder) + " por " + window);
    }
    if (count(client_key(ctx.client_ip()), now, limits)) {
      appmetrics::login_locked_out(appmetrics::LockOutOf::kClient);
      lines.push_back("bloqueado el cliente " + ctx.client_ip() + " por " + window);
    }
  }
  for (const std::string& line : lines) apireq::log_request_line(ctx, kLogPrefix, line);
}

void LoginLimiter::accepted(std::string_view folder, std::string_view user) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(user_key(folder, user));
  if (it != entries_.end() && it->second.locked_until <= now_()) entries_.erase(it);
}

void LoginLimiter::prune(TimePoint now, const LoginLimits& limits) {
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& e = item.second;
    return e.locked_until <= now && now - e.window_start >= limits.window;
  });
  // Still full (a spread-out attack): counts in progress give way, lock-outs
  // stay.
  if (entries_.size() >= kMaxTracked) {
    std::erase_if(entries_, [&](const auto& item) { return item.second.locked_until <= now; });
  }
}

void LoginLimiter::reset(clock::Now now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
  entries_.clear();
}

size_t LoginLimiter::tracked() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

LoginLimiter& login_limit() {
  static auto* limiter = new LoginLimiter(clock::system(), [] {
    const settings::Settings& s = settings::get();
    return LoginLimits{std::max(1L, s.LoginMaxFailures),
                       std::chrono::seconds(std::max(1L, s.LoginWindowSeconds))};
  });
  return *limiter;
}

}  // namespace velt::middleware
