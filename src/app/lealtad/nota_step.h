// A step that a feature package adds to the creation of every sales note
// made on a loyalty card: the loyalty package registers the sale with the
// loyalty service and writes the granted benefits onto the note this way, so
// that the sales notes do not depend on it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/apireq/apireq.h"
#include "pkg/json/value.h"

namespace velt::lealtad {

// Why the step could not finish: the status and the message the client
// gets (400 for a refusal, 500 when the service could not be used at all).
struct Falla {
  int status = 400;
  std::string message;
};

// Runs after the ERP created the note: `nota_xml` is the text the note was
// created from and `rows` the component's answer. Whatever it reports, the
// note stays created. A step may throw for an answer of no known shape.
using NotaStep = std::function<std::optional<Falla>(apireq::Req& req, const std::string& nota_xml,
                                                    const Value& rows)>;

// Replaces the step (set once, while the routes are assembled).
void SetNotaStep(NotaStep step);
// Runs the step; nullopt when it finished or when no step is set.
std::optional<Falla> RunNotaStep(apireq::Req& req, const std::string& nota_xml, const Value& rows);

}  // namespace velt::lealtad
