/*
 * Builds an OpenAPI 3.1 document from the router's routes. describe_api walks the routes in the
 * order they were added. For each route it merges the route's record schemas into one shared
 * components table, renaming any clash. It turns ":name" segments into "{name}" templates and
 * groups operations under their path. The whole is then written with pretty. Each operation's
 * responses depend on how the route answers (a file, a bare JSON object, or the envelope) and on
 * its guard bits. Texts come from the RouteDoc attached as the route's note; a route without one
 * gets the defaults of an empty RouteDoc.
 */
#include "assembly/openapi.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "app/routekit/api_routes.h"
#include "pkg/json/writer.h"

namespace velt::http {

namespace {

// The prefix of every local reference; rename matches references by comparing against it plus a
// schema name.
constexpr std::string_view kSchemas = "#/components/schemas/";

Value ref(std::string_view name) {
  Object o;
  o.append("$ref", Value(std::string(kSchemas) + std::string(name)));
  return Value(std::move(o));
}

Value type_schema(std::string_view type) {
  Object o;
  o.append("type", Value(type));
  return Value(std::move(o));
}

Value envelope_schema() {
  Object error;
  // A type list of string and null is how OpenAPI 3.1 admits null: the error member is null on
  // success.
  error.append("type", Value(Array{Value("string"), Value("null")}));
  error.append("description", Value("The error's message; null on success."));
  Object properties;
  Object result;
  result.append("description", Value("The operation's result; null when it failed."));
  properties.append("result", Value(std::move(result)));
  properties.append("error", Value(std::move(error)));
  Object o;
  o.append("type", Value("object"));
  o.append("properties", Value(std::move(properties)));
  o.append("required", Value(Array{Value("result"), Value("error")}));
  return Value(std::move(o));
}

Value bare_failure() {
  Object properties;
  properties.append("msg", type_schema("string"));
  Object o;
  o.append("type", Value("object"));
  o.append("properties", Value(std::move(properties)));
  o.append("required", Value(Array{Value("msg")}));
  return Value(std::move(o));
}

Value content_of(std::string_view media_type, Value schema) {
  Object media;
  if (!schema.is_null()) media.append("schema", std::move(schema));
  Object content;
  content.append(std::string(media_type), Value(std::move(media)));
  return Value(std::move(content));
}

Value Response(std::string_view description, Value content = {}) {
  Object o;
  o.append("description", Value(description));
  if (!content.is_null()) o.append("content", std::move(content));
  return Value(std::move(o));
}

// Picks a response's description from its status and the route's guard bits; a status not listed
// here gets the generic text.
std::string_view describe(int status, unsigned guards) {
  switch (status) {
    case 200:
    case 201:
      return "Done: the result in the envelope.";
    case 400:
      return "The request or the component refused it: the message in \"error\".";
    case 401:
      // The loyalty bit widens a 401: the token may be valid while the company lacks the module.
      return (guards & kGuardLoyalty) != 0
                 ? "No valid session token, or the company has no loyalty module."
                 : "No valid session token.";
    case 404:
      return "Not found.";
    case 429:
      // For a guarded route a 429 means the session's outside-service quota; for an unguarded one
      // it can only mean repeated attempts.
      return guards != kGuardNone
                 ? "The session has as many requests to outside services running as it may: "
                   "wait before trying again."
                 : "Too many attempts: wait before trying again.";
    case 500:
      return "A fault in the server or in an outside service.";
    default:
      return "See the summary.";
  }
}

// What the route says about itself; a route added to the router without a
// description says nothing.
const RouteDoc& doc_of(const net::RouteInfo& r) {
  static const RouteDoc kNothing;
  // dynamic_cast yields null both when the route has no note and when the note is another type;
  // both fall back to kNothing, which is static so the returned reference outlives the call.
  const auto* doc = dynamic_cast<const RouteDoc*>(r.note.get());
  return doc != nullptr ? *doc : kNothing;
}

Value responses(const net::RouteInfo& r) {
  const RouteDoc& doc = doc_of(r);
  Object out;
  // File routes get a fixed list: ranges (206, 416), conditional requests (304) and refusals, and
  // no envelope on success.
  if (doc.answer == Answer::kFile) {
    out.append("200", Response("The file.", content_of("*/*", Value())));
    out.append("206", Response("The requested range of the file.", content_of("*/*", Value())));
    out.append("304", Response("Not modified since the client's copy."));
    out.append("400", Response("A path or query parameter holds a control character: the "
                               "message in \"error\".",
                               content_of("application/json", ref("Envelope"))));
    out.append("403", Response("The file may not be served."));
    out.append("404", Response("No such file."));
    out.append("416", Response("The requested range is outside the file."));
  } else if (doc.answer == Answer::kBareJson) {
    out.append("200", Response("The object itself, without the envelope.",
                               content_of("application/json", type_schema("object"))));
    out.append("400", Response("A path or query parameter holds a control character: the "
                               "message in \"msg\".",
                               content_of("application/json", ref("Failure"))));
    out.append("404", Response("Whatever went wrong: its message in \"msg\".",
                               content_of("application/json", ref("Failure"))));
  } else {
    // An explicit success status wins; otherwise POST documents 201 and every other method 200.
    const int success = doc.success != 0 ? doc.success : r.method == "POST" ? 201 : 200;
    out.append(std::to_string(success), Response(describe(success, r.guards),
                                                 content_of("application/json", ref("Envelope"))));
    std::vector<int> failures = doc.failures;
    // Every guarded route can answer 401; 429 is added only when the route is also guarded and
    // runs on the outside workers.
    if (r.guards != kGuardNone) failures.push_back(401);
    // A session's requests to an outside service take turns.
    if (r.guards != kGuardNone && r.runs == net::Runs::kOnOutsideWorkers) failures.push_back(429);
    // Sorting and removing duplicates keeps the statuses ascending and writes a 401 once when
    // doc.failures already listed it.
    std::sort(failures.begin(), failures.end());
    failures.erase(std::unique(failures.begin(), failures.end()), failures.end());
    for (int status : failures) {
      out.append(std::to_string(status), Response(describe(status, r.guards),
                                                  content_of("application/json", ref("Envelope"))));
    }
  }
  // File routes get their 401 here, after the file list; bare JSON routes never document one.
  if (doc.answer == Answer::kFile && r.guards != kGuardNone) {
    out.append("401",
               Response(describe(401, r.guards), content_of("application/json", ref("Envelope"))));
  }
  // Every route ends with a 500 that has no content schema.
  out.append("500", Response(describe(500, r.guards)));
  return Value(std::move(out));
}

// "/a/:id/b" -> "/a/{id}/b", with the parameter names in order.
std::string templated(std::string_view path, std::vector<std::string>& params) {
  std::string out;
  size_t at = 0;
  // Trace of "/a/:id/b": the empty segment before the first '/' adds "/", then "a/", then "{id}/"
  // with "id" recorded, then "b"; a trailing '/' is kept because it is written after the segment
  // before it.
  while (at < path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    std::string_view segment = path.substr(at, end - at);
    if (!segment.empty() && segment.front() == ':') {
      params.emplace_back(segment.substr(1));
      out += '{';
      out += segment.substr(1);
      out += '}';
    } else {
      out += segment;
    }
    if (end < path.size()) out += '/';
    // When end is the path's size, at passes it and the loop ends.
    at = end + 1;
  }
  return out;
}

// The tag groups operations in viewers: the price checker's, or the first
// segment after the API's base up to its first capital.
std::string tag_of(std::string_view path) {
  std::vector<std::string_view> parts;
  // Starts at 1 to skip the leading '/'. E.g. "/api/v4/congelarDocumMovim/x" splits into api, v4,
  // congelarDocumMovim, x and gives the tag "congelar".
  size_t at = 1;
  while (at < path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  // Short paths and the price checker's join their first two segments, e.g. "/veltapi/precio/x"
  // gives "veltapi/precio"; a path of one segment gives "api".
  if (parts.size() < 3 || parts[0] == "veltapi") {
    return parts.size() >= 2 ? std::string(parts[0]) + "/" + std::string(parts[1]) : "api";
  }
  // "congelarDocumMovim" and "congelarMinv" are one package's.
  const std::string_view first = parts[2];
  const auto upper =
      std::find_if(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  // When the segment starts with a capital or has none, upper is its start or its end; both keep
  // the whole segment.
  return std::string(first.begin(), upper == first.begin() ? first.end() : upper);
}

Value Operation(const net::RouteInfo& r, const std::vector<std::string>& path_params,
                const Value& body_schema) {
  const RouteDoc& doc = doc_of(r);
  Object op;
  op.append("summary", Value(doc.summary));
  op.append("tags", Value(Array{Value(tag_of(r.path))}));
  Array parameters;
  for (const std::string& name : path_params) {
    Object p;
    p.append("name", Value(name));
    p.append("in", Value("path"));
    // OpenAPI requires every path parameter to be marked required.
    p.append("required", Value(true));
    p.append("schema", type_schema("string"));
    parameters.push_back(Value(std::move(p)));
  }
  for (const QueryDoc& q : doc.query) {
    Object schema;
    schema.append("type", Value("string"));
    // Query parameters are never required; a default is written only when the route gives a
    // fallback.
    if (q.fallback) schema.append("default", Value(*q.fallback));
    Object p;
    p.append("name", Value(q.key));
    p.append("in", Value("query"));
    p.append("required", Value(false));
    p.append("schema", Value(std::move(schema)));
    parameters.push_back(Value(std::move(p)));
  }
  if (!parameters.empty()) op.append("parameters", Value(std::move(parameters)));
  if (!body_schema.is_null()) {
    Object body;
    body.append("required", Value(true));
    body.append("content", content_of("application/json", body_schema));
    op.append("requestBody", Value(std::move(body)));
  }
  op.append("responses", responses(r));
  // Only the token bit links the operation to the "token" security scheme; the loyalty bit adds
  // the extension flag instead.
  if ((r.guards & kGuardToken) != 0) {
    Object token;
    token.append("token", Value(Array{}));
    op.append("security", Value(Array{Value(std::move(token))}));
  }
  if ((r.guards & kGuardLoyalty) != 0) op.append("x-velt-loyalty-module", Value(true));
  return Value(std::move(op));
}

// A tag as the start of a schema's name, which admits only letters, digits,
// '.', '-' and '_'.
std::string schema_prefix(std::string tag) {
  for (char& c : tag) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    // E.g. the tag "veltapi/precio" becomes "veltapi.precio".
    if (!kept) c = '.';
  }
  return tag;
}

using Renames = std::vector<std::pair<std::string, std::string>>;

void rename(Value& v, const Renames& renames) {
  if (Object* o = std::get_if<Object>(&v.v)) {
    // Walks the whole value: a string "$ref" member is checked against the renames, and every
    // other member is descended into.
    for (auto& [key, member] : o->members()) {
      const std::string* ref = member.as_string();
      if (key == "$ref" && ref != nullptr) {
        for (const auto& [from, to] : renames) {
          if (*ref == std::string(kSchemas) + from) member = Value(std::string(kSchemas) + to);
        }
      } else {
        rename(member, renames);
      }
    }
  } else if (Array* a = std::get_if<Array>(&v.v)) {
    for (Value& item : *a) rename(item, renames);
  }
}

// Records are named by their types, and two packages may each have a record
// of one name. The one met later is named after its route's tag
// ("movimientos.Item"), so every name keeps one schema. Returns the route's body
// with its references renamed.
Value add_schemas(Object& schemas, const RouteDoc& doc, const std::string& prefix) {
  // Copied because the RouteDoc is const and its names and references may be renamed below.
  std::vector<std::pair<std::string, Value>> own = doc.schemas;
  Renames renames;
  for (const auto& [name, schema] : own) {
    const Value* known = schemas.find(name);
    // A record already present with an equal schema is shared, not renamed; only a differing one
    // is.
    if (known == nullptr || *known == schema) continue;
    std::string other = prefix + "." + name;
    // Tries "movimientos.Item", then "movimientos.Item2", "movimientos.Item3" and so on, until the
    // name is free or already holds the same schema.
    for (int n = 2; schemas.find(other) != nullptr && *schemas.find(other) != schema; ++n) {
      other = prefix + "." + name + std::to_string(n);
    }
    renames.emplace_back(name, other);
  }
  // Renames references inside the route's own schemas too, so a renamed record that refers to
  // another renamed record points at its new name; a name already present is skipped because its
  // schema is equal.
  for (auto& [name, schema] : own) {
    rename(schema, renames);
    for (const auto& [from, to] : renames) {
      if (name == from) name = to;
    }
    if (schemas.find(name) == nullptr) schemas.append(name, schema);
  }
  Value body = doc.body;
  rename(body, renames);
  return body;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // OpenAPI keys operations by lower-case method names, so "POST" becomes "post".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// The writer's own rules for scalars, with members and items on lines of
// their own so that a change to one route is a small diff.
void pretty(std::string& out, const Value& v, int depth) {
  // Empty objects and arrays fall through to json::write and stay on one line as {} and [].
  if (const Object* o = v.as_object(); o != nullptr && !o->empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : o->members()) {
      if (!first) out += ',';
      first = false;
      indent(out, depth + 1);
      json::write_string(out, key);
      out += ": ";
      pretty(out, member, depth + 1);
    }
    indent(out, depth);
    out += '}';
  } else if (const Array* a = v.as_array(); a != nullptr && !a->empty()) {
    out += '[';
    bool first = true;
    for (const Value& item : *a) {
      if (!first) out += ',';
      first = false;
      indent(out, depth + 1);
      pretty(out, item, depth + 1);
    }
    indent(out, depth);
    out += ']';
  } else {
    json::write(out, v);
  }
}

}  // namespace

std::string describe_api(const net::Router& router) {
  Object schemas;
  schemas.append("Envelope", envelope_schema());
  schemas.append("Failure", bare_failure());
  // A vector rather than the Object itself so a path can be looked up while routes that share it
  // under different methods collect into one item.
  std::vector<std::pair<std::string, Object>> paths;  // in the order routes were added
  for (const net::RouteInfo& r : router.routes()) {
    // Schemas are merged before the operation is built, so the request body handed to Operation
    // already carries the renamed references.
    const Value body = add_schemas(schemas, doc_of(r), schema_prefix(tag_of(r.path)));
    std::vector<std::string> params;
    const std::string path = templated(r.path, params);
    auto at =
        std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == path; });
    // A path seen for the first time is appended at the end, keeping the first route's order.
    if (at == paths.end()) at = paths.insert(paths.end(), {path, Object()});
    at->second.append(lower(r.method), Operation(r, params, body));
  }
  Object path_items;
  for (auto& [path, item] : paths) path_items.append(path, Value(std::move(item)));

  Object info;
  info.append("title", Value("Velt Server API"));
  info.append("version", Value("4"));
  info.append("description",
              Value("The point of sale's API over the ERP's component. Every answer of the "
                    "\"/api/v4/\" routes is the envelope {\"result\": ..., \"error\": ...}; the "
                    "price checker's routes answer bare objects."));
  Object token;
  token.append("type", Value("apiKey"));
  token.append("in", Value("header"));
  token.append("name", Value("token"));
  token.append("description", Value("The session token the login answered."));
  Object security_schemes;
  security_schemes.append("token", Value(std::move(token)));
  Object components;
  components.append("securitySchemes", Value(std::move(security_schemes)));
  components.append("schemas", Value(std::move(schemas)));

  Object api;
  api.append("openapi", Value("3.1.0"));
  api.append("info", Value(std::move(info)));
  api.append("paths", Value(std::move(path_items)));
  api.append("components", Value(std::move(components)));
  std::string out;
  pretty(out, Value(std::move(api)), 0);
  // The document ends with a newline after the closing brace.
  out += '\n';
  return out;
}

}  // namespace velt::http
