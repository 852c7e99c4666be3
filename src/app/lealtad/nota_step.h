// A step that a feature package adds to the creation of every sales note
// made on a loyalty card: the loyalty package registers the sale with the
// loyalty service and writes the granted benefits onto the note this way, so
// that the sales notes do not depend on it.
#pragma once

#include <functional>
#include <string>

#include "app/apireq/apireq.h"
#include "pkg/json/value.h"
#include "pkg/result/result.h"

namespace velt::lealtad {

// Runs after the ERP created the note: `nota_xml` is the text the note was
// created from and `rows` the component's answer. Whatever it reports, the
// note stays created: a refusal is the client's error (kInvalid), a service
// that could not be used at all is kUnavailable. A step may throw for an
// answer of no known shape.
using NotaStep =
    std::function<Result<void>(apireq::Req& req, const std::string& nota_xml, const Value& rows)>;

// Replaces the step (set once, while the routes are assembled).
void set_nota_step(NotaStep step);
// Runs the step; succeeds when no step is set.
Result<void> run_nota_step(apireq::Req& req, const std::string& nota_xml, const Value& rows);

}  // namespace velt::lealtad
