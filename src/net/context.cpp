#include "net/context.h"

#include "net/url_decode.h"
#include "platform/ascii.h"

namespace velt::net {

Request Request::make(std::string_view method, std::string_view target,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string body, std::string client_ip) {
  Request request;
  request.message.method_string(method);
  request.message.target(target);
  request.message.version(11);
  for (const auto& [name, value] : headers) request.message.insert(name, value);
  request.message.body() = std::move(body);
  request.client_ip = std::move(client_ip);
  return request;
}

std::string_view method_of(const Message& message) {
  const auto method = message.method_string();
  return {method.data(), method.size()};
}

std::string_view target_of(const Message& message) {
  const auto target = message.target();
  return {target.data(), target.size()};
}

std::string_view path_of(const Message& message) {
  const std::string_view target = target_of(message);
  return target.substr(0, target.find('?'));
}

std::string_view Context::method() const {
  return method_of(req_.message);
}

std::string_view Context::target() const {
  return target_of(req_.message);
}

std::string_view Context::path() const {
  return path_of(req_.message);
}

namespace {

// Calls `visit` with each pair of the target's query, its key decoded, and
// a way to decode its value; stops when `visit` says so. Pairs are
// separated by '&'; a pair holding ';' or a key with a bad escape is
// dropped, as the clients' own URL libraries do, instead of failing the
// whole query.
template <class Visit>
void visit_query(std::string_view target, Visit visit) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    auto name = query_unescape(pair.substr(0, eq));
    if (!name) continue;
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (!visit(*name, raw_value)) return;
  }
}

}  // namespace

std::optional<std::string> Context::query(std::string_view key) const {
  std::optional<std::string> found;
  visit_query(target(), [&](const std::string& name, std::string_view raw_value) {
    if (name != key) return true;
    found = query_unescape(raw_value);  // a value with a bad escape: the next pair
    return !found.has_value();
  });
  return found;
}

void Context::for_each_query(
    const std::function<void(std::string_view key, std::string_view value)>& visit) const {
  visit_query(target(), [&](const std::string& name, std::string_view raw_value) {
    if (auto value = query_unescape(raw_value)) visit(name, *value);
    return true;
  });
}

std::optional<std::string_view> Context::header(std::string_view name) const {
  const auto found = req_.message.find(boost::beast::string_view(name.data(), name.size()));
  if (found == req_.message.end()) return std::nullopt;
  const auto value = found->value();
  return std::string_view(value.data(), value.size());
}

std::string Context::param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

void Context::set_header(std::string_view name, std::string value) {
  auto& headers = res_.headers;
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!ascii::equal_fold(it->first, name)) {
      ++it;
    } else if (!placed) {
      it->second = std::move(value);
      placed = true;
      ++it;
    } else {
      it = headers.erase(it);
    }
  }
  if (!placed) headers.emplace_back(std::string(name), std::move(value));
}

void Context::respond(int status, std::string body, std::string_view content_type) {
  res_.status = status;
  res_.body = std::move(body);
  if (!content_type.empty()) set_header("Content-Type", std::string(content_type));
}

void Context::respond_json(int status, std::string body) {
  respond(status, std::move(body), "application/json; charset=utf-8");
}

void Context::next() {
  // The index is shared by every step, so a middleware that calls next()
  // runs the rest of the chain and the outer loop then finds nothing left.
  while (!aborted_ && chain_ != nullptr && index_ < chain_->size()) {
    const size_t current = index_++;
    (*chain_)[current](*this);
  }
}

void Context::start_chain(const std::vector<Handler>* chain, Params params) {
  chain_ = chain;
  index_ = 0;
  aborted_ = false;
  params_ = std::move(params);
}

}  // namespace velt::net
