// The route kit: a route is a declaration. One adapter runs every route
// frame → bind → validate → call → decode → envelope → log line; the route
// says only what differs:
//
//   g.get("articulos", kit::list("20").Call(ops::kArtsList).log("Error Articulos.List(): "));
//   g.get("articulo-search/:idupc", kit::Route<std::string>().path("idupc")
//                                       .Call(ops::kArtsGet).log("Error Articulos.Read(): "));
//   g.post("movimientos/entrada", kit::Route<Movimiento>().body().validate(validate)
//                                     .Call(ops::kMovimientosCreateEntrada).decode(kit::text()));
//
// The operation comes from the catalog (platform/velt_operations.h) and is
// named in the route's description, so that the route table says which
// routes call which operation.
//
// `In` is the operation's record, or std::string for a parameter sent as bare
// text. Its fields come from the JSON body, query keys (with a default used
// only when the key is absent; a key present and empty stays empty) and path
// parameters, applied in that order. A field that names the user the
// request acts for (rec::kActingUser) must then be the session's user, or
// the request is refused with 400; a body that leaves it out acts for the
// session's user. A validation failure answers 400 with its message and
// reaches neither the component nor the log file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/routekit/api_routes.h"
#include "app/routekit/exchange.h"
#include "app/routekit/schema.h"
#include "app/routekit/search.h"
#include "app/veltx/veltx.h"
#include "net/context.h"
#include "pkg/text/unicode.h"

namespace velt::kit {

enum class Case { kAsIs, kUpper };

template <class In>
class Route {
 public:
  using Validation = std::function<Result<void>(In&)>;
  using Work = std::function<Result<Value>(In&, apireq::Req&)>;
  // A member of `In` that a text from the request fills; for a bare-text
  // route (In = std::string) the parameter itself.
  using Member = std::string In::*;

  // --- where the input comes from
  Route& body() {
    body_ = true;
    return *this;
  }
  Route& query(std::string_view key, Member member, std::optional<std::string> fallback = {},
               Case c = Case::kAsIs) {
    texts_.push_back({Source::kQuery, std::string(key), member, std::move(fallback), c});
    return *this;
  }
  Route& path(std::string_view name, Member member) {
    texts_.push_back({Source::kPath, std::string(name), member, std::nullopt, Case::kAsIs});
    return *this;
  }
  // Bare-text routes: the parameter is a query value or a path parameter.
  Route& query(std::string_view key, Case c = Case::kAsIs) {
    texts_.push_back({Source::kQuery, std::string(key), nullptr, std::nullopt, c});
    return *this;
  }
  Route& path(std::string_view name) {
    texts_.push_back({Source::kPath, std::string(name), nullptr, std::nullopt, Case::kAsIs});
    return *this;
  }
  // A last step that fills the record from elsewhere: the caller's session
  // (req.sesion()) or the settings.
  Route& fill(std::function<void(In&, const apireq::Req&)> fill) {
    fill_ = std::move(fill);
    return *this;
  }

  // --- what runs
  Route& validate(Validation v) {
    validate_ = std::move(v);
    return *this;
  }
  // exec3 of an operation of the catalog on the session's instance (see
  // Fresh, Held).
  Route& Call(const ops::Operation& op) {
    call_.operation = op;
    call_.by_name.clear();
    return *this;
  }
  // A method invoked by name, without arguments, on a fresh instance.
  Route& call_by_name(std::string_view method) {
    call_.by_name = method;
    return fresh();
  }
  Route& fresh() {
    call_.instance.kind = InstanceSource::Kind::kFresh;
    return *this;
  }
  Route& held(std::function<veltx::Instance()> instance) {
    call_.instance = {InstanceSource::Kind::kHeld, std::move(instance)};
    return *this;
  }
  Route& log(std::string_view prefix) {
    call_.log_prefix = prefix;
    return *this;
  }
  Route& decode(Decoder d) {
    call_.decode = std::move(d);
    return *this;
  }
  // An operation of its own instead of one component call. It may wait on
  // the component: it runs on the worker pool.
  Route& run(Work op) {
    run_ = std::move(op);
    return *this;
  }
  // An operation that never waits: it reads or changes only what the server
  // holds in memory (the session list, the settings). It runs on the
  // connection's network thread.
  Route& local(Work op) {
    runs_ = net::Runs::kOnNetworkThread;
    return run(std::move(op));
  }
  // The route talks to an outside service (the loyalty service, the cloud):
  // it runs on the outside services' own pool.
  Route& outside() {
    runs_ = net::Runs::kOnOutsideWorkers;
    return *this;
  }
  // The route must never wait behind the others' requests, however slow the
  // component or an outside service is for them (login): it runs on the
  // pool reserved for it.
  Route& reserved() {
    runs_ = net::Runs::kOnReservedWorkers;
    return *this;
  }

  // --- how it answers
  Route& status(int status) {
    status_ = status;
    return *this;
  }
  // --- what the API's description says: the summary, and refusals the
  // route may answer besides 400 and those of its middleware. The rest
  // (parameters, body, statuses) follows from the declaration.
  Route& doc(std::string_view summary, std::vector<int> failures = {}) {
    summary_ = summary;
    failures_ = std::move(failures);
    return *this;
  }

  // Where it runs follows from what it calls.
  operator http::Endpoint() const {
    auto self = std::make_shared<const Route>(*this);
    return http::Endpoint(
        [self](net::Context& c, sesion::Snapshot s) { self->serve(c, std::move(s)); }, runs_,
        described());
  }

 private:
  enum class Source { kQuery, kPath };
  struct Text {
    Source source;
    std::string key;
    Member member;  // null: the bare-text parameter
    std::optional<std::string> fallback;
    Case letter_case;
  };

  void serve(net::Context& c, sesion::Snapshot session) const {
    apireq::Req req = apireq::Req::NewReq(c, std::move(session));
    if (status_ != 0) req.set_status(status_);
    req.Call([&](apireq::Req& r) -> Result<Value> {
      In in{};
      if constexpr (rec::Record<In>) {
        if (body_) {
          if (Result<void> bound = r.Bind(in); !bound) return bound.error();
        }
      }
      for (const Text& t : texts_) fill(in, t, c);
      if (fill_) fill_(in, r);
      if constexpr (rec::Record<In>) {
        // Bind checked the body's user; a query or path value is held to
        // the same rule.
        if (Result<void> acting =
                apireq::act_as_session_user(in, r.sesion(), apireq::MissingUser::kKeep);
            !acting) {
          return acting.error();
        }
      }
      if (validate_) {
        if (Result<void> valid = validate_(in); !valid) return valid.error();
      }
      if (run_) return run_(in, r);
      return exchange(r, call_, in);
    });
  }

  http::RouteDoc described() const {
    http::RouteDoc doc;
    if constexpr (rec::Record<In>) {
      if (body_) doc = body_doc<In>(summary_);
    }
    doc.summary = summary_;
    for (const Text& t : texts_) {
      if (t.source == Source::kQuery) doc.query.push_back({t.key, t.fallback});
    }
    if (!run_ && call_.by_name.empty()) doc.operation = call_.operation;
    doc.success = status_;
    doc.failures = {400};
    doc.failures.insert(doc.failures.end(), failures_.begin(), failures_.end());
    return doc;
  }

  static void fill(In& in, const Text& t, const net::Context& c) {
    std::string value;
    if (t.source == Source::kPath) {
      value = c.param(t.key);
    } else if (std::optional<std::string> q = c.query(t.key)) {
      value = std::move(*q);
    } else {
      value = t.fallback.value_or(std::string());
    }
    if (t.letter_case == Case::kUpper) value = text::upper_simple(value);
    if constexpr (std::is_same_v<In, std::string>) {
      in = std::move(value);
    } else {
      in.*(t.member) = std::move(value);
    }
  }

  bool body_ = false;
  net::Runs runs_ = net::Runs::kOnWorkers;
  int status_ = 0;
  std::string summary_;
  std::vector<int> failures_;
  std::vector<Text> texts_;
  std::function<void(In&, const apireq::Req&)> fill_;
  Validation validate_;
  Work run_;
  ComponentCall call_{{}, {}, {}, rows_json()};
};

// A list route on the shared Search record: "q" upper-cased, "limit" with
// the route's default, "offset" defaulting to "0".
inline Route<Search> list(std::string_view default_limit) {
  Route<Search> r;
  r.query("q", &Search::Q, std::nullopt, Case::kUpper)
      .query("limit", &Search::Limit, std::string(default_limit))
      .query("offset", &Search::Offset, std::string("0"));
  return r;
}

}  // namespace velt::kit
