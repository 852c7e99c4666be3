// Who a request acts for is the session's user. A client logged in as one
// user must not record stock, counts or sales under another user's number:
// the ERP keeps that number as the author of the document, and its
// permissions are those of the user its instance was logged in as. So a
// record field declared as the acting user (rec::kActingUser) is checked
// against the caller's session before anything is called: another user is
// refused, and a missing one is taken from the session.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/sesion/sesion.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::apireq {

// The refusal of a record that names another user than the session's; the
// JSON key of the field follows in parentheses, as in the other input
// messages.
inline constexpr std::string_view kOtroUsuario = "El usuario no corresponde al de la sesión";

enum class MissingUser {
  kKeep,  // left empty: the route gives the field no value of its own
  kFill,  // taken from the session
};

template <rec::Record T>
constexpr bool names_acting_user() {
  bool named = false;
  rec::for_each_field<T>([&](const auto& f) { named = named || f.acting_user(); });
  return named;
}

// Checks the acting user of `record` against `session`. A record without
// such a field passes untouched. A record with one on a route that has no
// session is a route declared wrongly: there is nobody to check it against.
template <rec::Record T>
Result<void> act_as_session_user(T& record, const sesion::Sesion* session, MissingUser missing) {
  if constexpr (!names_acting_user<T>()) {
    return {};
  } else {
    if (session == nullptr) {
      throw std::logic_error(std::string(rec::type_name<T>()) +
                             " names its acting user on a route without a session");
    }
    Result<void> outcome;
    rec::for_each_field<T>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (std::is_same_v<typename F::Type, std::string>) {
        if (!f.acting_user()) return;
        std::string& user = record.*(f.member);
        if (user.empty()) {
          if (missing == MissingUser::kFill) user = session->NumUser;
        } else if (user != session->NumUser) {
          outcome = make_error(std::string(kOtroUsuario) + " - (" + std::string(f.json) + ")");
        }
      }
    });
    return outcome;
  }
}

}  // namespace velt::apireq
