// Stored queries of the ERP's cloud service, run on behalf of a logged-in
// user. The server logs in to the cloud with the user's own ERP credentials,
// keeps the cloud token in the user's session, tests it before every query,
// renews it when the cloud says it has expired, and hands the query's answer
// back as it came.
#pragma once

#include <string>
#include <string_view>

#include "app/apireq/apireq.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::veltnube {

// The query to run: its identifier, from the path.
struct VeltNubeSql {
  std::string Uid;

  // Runs the stored query with the client's query string as received and
  // returns the cloud's answer body as text, whatever its status.
  Result<Value> exectQuery(apireq::Req& req);
};
VELT_RECORD(VeltNubeSql, VELT_F(Uid, "uid"));

// A valid cloud token for the session: `cloud_token` (the one the session
// holds now) when the cloud accepts it, a new login's with the session's
// user when it is empty or the cloud answers that it has expired. Storing it
// back is the caller's.
Result<std::string> VELTNubeUpdTokenSesion(const sesion::Sesion& s, std::string cloud_token);

// What the cloud answered to one request.
struct Respuesta {
  long status = 0;
  // The answer body as text for "application/xml"; for "application/json"
  // the answer's "result" when its "error" is the empty text, otherwise the
  // whole answer object (an empty one when it is not an object).
  Value valor;
  // For "application/json": the answer's own "error" when it is not the
  // empty text ("<nil>" when it has none), or why the answer is no JSON
  // object.
  Result<void> envelope;
};

// One request to the cloud: "GET" without a body or "POST" with `body`, the
// content type and the cloud token (the token header is sent even when
// empty). Fails when no answer came. Bounded by VeltNubeTimeoutSeconds;
// redirects are followed only within the address's own origin. Counted in
// the metrics under `operation` ("verify", "login", "query").
Result<Respuesta> DoRequest(std::string_view operation, std::string_view method,
                            const std::string& url, const std::string& body,
                            std::string_view content_type, const std::string& token);

// The query identifier as one path segment of an address.
std::string escape_segment(std::string_view segment);

}  // namespace velt::veltnube
