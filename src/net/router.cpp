#include "net/router.h"

#include <array>
#include <stdexcept>

#include "net/url_decode.h"

namespace velt::net {
namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
constexpr size_t kMaxParams = 8;
constexpr size_t kMaxSegments = 32;  // deeper paths have no route

}  // namespace

std::string join_paths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string joined(base);
  joined += '/';
  joined += relative;
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (auto part : parts) {
    clean += '/';
    clean += part;
  }
  if (clean.empty() || relative.back() == '/') clean += '/';
  return clean;
}

namespace {

// The other form of a path: with the trailing slash removed, or added.
std::string toggle_trailing_slash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
  std::string other(path);
  other += '/';
  return other;
}

void answer_not_found(Context& ctx) {
  if (!ctx.responded()) ctx.respond(404, std::string(kNotFoundBody), "text/plain; charset=utf-8");
}

void answer_redirect(Context& ctx) {
  if (ctx.responded()) return;
  std::string location = toggle_trailing_slash(ctx.path());
  const std::string_view target = ctx.target();
  if (const size_t mark = target.find('?'); mark != std::string::npos) {
    location.append(target, mark, std::string::npos);
  }
  ctx.set_header("Location", std::move(location));
  // A permanent redirect lets clients turn a repeated body into a GET, so
  // only GET gets one; other methods keep their body with 307.
  ctx.respond(ctx.method() == "GET" ? 301 : 307, std::string());
}

}  // namespace

namespace detail {
struct RouteEntry {
  RouteInfo info;
  Handler handler;
  std::vector<Handler> full;  // the global middleware, then the handler
  std::vector<std::string> param_names;
};
}  // namespace detail

struct Router::Impl {
  using Route = detail::RouteEntry;

  struct Node {
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> statics;
    std::unique_ptr<Node> param;
    std::string param_name;
    Route* route = nullptr;
  };

  struct Tree {
    std::string method;
    Node root;
  };

  using ParamValues = std::array<std::string_view, kMaxParams>;

  std::vector<Handler> global;
  std::vector<std::unique_ptr<Route>> routes;
  std::vector<Tree> trees;
  std::vector<Handler> not_found_chain;
  std::vector<Handler> redirect_chain;

  void rebuild_chains() {
    for (auto& route : routes) {
      route->full = global;
      route->full.push_back(route->handler);
    }
    not_found_chain = global;
    not_found_chain.emplace_back(answer_not_found);
    redirect_chain = global;
    redirect_chain.emplace_back(answer_redirect);
  }

  const Tree* tree_for(std::string_view method) const {
    for (const auto& tree : trees) {
      if (tree.method == method) return &tree;
    }
    return nullptr;
  }

  Tree& tree_for_adding(std::string_view method) {
    for (auto& tree : trees) {
      if (tree.method == method) return tree;
    }
    trees.push_back(Tree{std::string(method), Node{}});
    return trees.back();
  }

  // The path cut at '/', each piece percent-decoded on its own, so that an
  // escaped slash stays inside its parameter ("A%2FB" gives "A/B").
  struct Segments {
    std::array<std::string_view, kMaxSegments> items;
    size_t count = 0;
    std::vector<std::string> decoded;  // filled only for escaped pieces
  };

  static bool split(std::string_view path, Segments& out) {
    std::string_view rest = path.substr(1);
    while (true) {
      if (out.count == kMaxSegments) return false;
      const size_t slash = rest.find('/');
      std::string_view piece = rest.substr(0, slash);
      if (piece.find('%') != std::string_view::npos) {
        if (auto unescaped = path_unescape(piece)) {
          if (out.decoded.empty()) out.decoded.reserve(kMaxSegments);
          out.decoded.push_back(std::move(*unescaped));
          piece = out.decoded.back();
        }
      }
      out.items[out.count++] = piece;
      if (slash == std::string_view::npos) return true;
      rest = rest.substr(slash + 1);
    }
  }

  // A static child is tried before the parameter, and a dead end under the
  // static child falls back to the parameter.
  static const Route* match(const Node& node, const Segments& segments, size_t at,
                            ParamValues& values, size_t& count) {
    const std::string_view segment = segments.items[at];
    const bool last = at + 1 == segments.count;
    auto descend = [&](const Node& child) -> const Route* {
      if (last) return child.route;
      return match(child, segments, at + 1, values, count);
    };
    for (const auto& [name, child] : node.statics) {
      if (name != segment) continue;
      if (const Route* route = descend(*child)) return route;
      break;
    }
    if (node.param && !segment.empty() && count < kMaxParams) {
      values[count++] = segment;
      if (const Route* route = descend(*node.param)) return route;
      --count;
    }
    return nullptr;
  }

  const Route* find(std::string_view method, std::string_view path, Segments& segments,
                    ParamValues& values, size_t& count) const {
    count = 0;
    const Tree* tree = tree_for(method);
    if (tree == nullptr || path.empty() || path.front() != '/') return nullptr;
    if (!split(path, segments)) return nullptr;
    return match(tree->root, segments, 0, values, count);
  }

  bool has_other_form(std::string_view method, std::string_view path) const {
    if (tree_for(method) == nullptr) return false;
    Segments segments;
    ParamValues values;
    size_t count = 0;
    const std::string other = toggle_trailing_slash(path);
    return find(method, other, segments, values, count) != nullptr;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {
  impl_->rebuild_chains();
}
Router::~Router() = default;

void Router::use(Handler middleware) {
  impl_->global.push_back(std::move(middleware));
  impl_->rebuild_chains();
}

void Router::add_route(std::string_view method, std::string_view full_path, Endpoint endpoint,
                       unsigned guards) {
  if (full_path.empty() || full_path.front() != '/') {
    throw std::invalid_argument("route path must start with '/': " + std::string(full_path));
  }
  auto route = std::make_unique<Impl::Route>();
  Impl::Node* node = &impl_->tree_for_adding(method).root;
  std::string_view rest = full_path.substr(1);
  size_t depth = 0;
  while (true) {
    if (++depth > kMaxSegments) {
      throw std::invalid_argument("route too deep: " + std::string(full_path));
    }
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty() && segment.front() == ':') {
      const std::string_view name = segment.substr(1);
      if (name.empty() || route->param_names.size() == kMaxParams) {
        throw std::invalid_argument("bad parameter in route " + std::string(full_path));
      }
      if (!node->param) {
        node->param = std::make_unique<Impl::Node>();
        node->param_name = name;
      } else if (node->param_name != name) {
        throw std::invalid_argument("parameter :" + std::string(name) + " of route " +
                                    std::string(full_path) +
                                    " conflicts with :" + node->param_name);
      }
      route->param_names.emplace_back(name);
      node = node->param.get();
    } else {
      Impl::Node* child = nullptr;
      for (auto& [existing, next] : node->statics) {
        if (existing == segment) child = next.get();
      }
      if (child == nullptr) {
        node->statics.emplace_back(std::string(segment), std::make_unique<Impl::Node>());
        child = node->statics.back().second.get();
      }
      node = child;
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  if (node->route != nullptr) {
    throw std::invalid_argument("route registered twice: " + std::string(method) + " " +
                                std::string(full_path));
  }
  route->info = RouteInfo{std::string(method), std::string(full_path), endpoint.runs, guards,
                          std::move(endpoint.note)};
  route->handler = std::move(endpoint.handler);
  route->full = impl_->global;
  route->full.push_back(route->handler);
  node->route = route.get();
  impl_->routes.push_back(std::move(route));
}

std::vector<RouteInfo> Router::routes() const {
  std::vector<RouteInfo> all;
  all.reserve(impl_->routes.size());
  for (const auto& r : impl_->routes) all.push_back(r->info);
  return all;
}

Match Router::match(std::string_view method, std::string_view path) const {
  Impl::Segments segments;
  Impl::ParamValues values;
  size_t count = 0;
  Match found;
  if (const Impl::Route* route = impl_->find(method, path, segments, values, count)) {
    found.route = &route->info;
    found.entry = route;
    found.params.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      found.params.emplace_back(route->param_names[i], std::string(values[i]));
    }
  } else {
    found.other_form = impl_->has_other_form(method, path);
  }
  return found;
}

void Router::serve(Context& ctx, Match match) const {
  if (match.entry != nullptr) {
    ctx.start_chain(&match.entry->full, std::move(match.params));
  } else if (match.other_form) {
    ctx.start_chain(&impl_->redirect_chain, {});
  } else {
    ctx.start_chain(&impl_->not_found_chain, {});
  }
  ctx.next();
}

void Router::serve(Context& ctx) const {
  serve(ctx, match(ctx.request().message));
}

Group Router::group(std::string_view relative_path) {
  return Group(this, join_paths("/", relative_path));
}

Group Group::group(std::string_view relative_path) const {
  return Group(router_, join_paths(base_, relative_path));
}

void Group::handle(std::string_view method, std::string_view relative_path, Endpoint endpoint,
                   unsigned guards) {
  router_->add_route(method, join_paths(base_, relative_path), std::move(endpoint), guards);
}

}  // namespace velt::net
