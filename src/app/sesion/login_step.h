// A step that a feature package adds to every login, run while the new
// session is being built: the loyalty package copies the company's service
// credentials into it this way, so that login does not depend on it.
#pragma once

#include <functional>

#include "app/sesion/sesion.h"
#include "app/veltx/instance.h"

namespace velt::sesion {

// `building` already holds the user, folder and bound instance. A step that
// throws ends the login as a server error and nothing is stored.
using LoginStep =
    std::function<void(const veltx::Instance& instance, Sesion& building, bool primer_login)>;

// Replaces the step (set once, while the routes are assembled).
void set_login_step(LoginStep step);
// Runs the step, if any.
void run_login_step(const veltx::Instance& instance, Sesion& building, bool primer_login);

}  // namespace velt::sesion
