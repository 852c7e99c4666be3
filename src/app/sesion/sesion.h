// Logged-in users: one session record per login, kept in one process-wide
// list in memory. Each request works on its own copy; a change reaches the
// list only through GuardarSesion.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/veltx/instance.h"

namespace velt::sesion {

// The company's loyalty-service credentials; all empty without the module.
struct NadroCso {
  std::string NadroUrlWs;
  std::string NadroUsr;
  std::string NadroPsw;
  std::string IdCadena;
  std::string IdSucursal;
  std::string IdSesion;
};

struct Sesion {
  std::string Key;
  std::string Token;
  std::string FechaExpira;  // local "MM-DD" of the login
  std::string NumUser;
  std::string Password;  // kept in memory only, for the cloud login
  std::string Folder;
  std::string NumAlm;
  NadroCso CSO;
  veltx::Instance VeltX;  // shared by every copy of this session
  std::string VELTNubeToken;
  std::string VeltNubeUrl;
};

// Local "MM-DD" of a point in time.
std::string FechaDe(std::chrono::system_clock::time_point t);
// True exactly when the session's day is the local month and day of `now`.
bool SesionVigente(const Sesion& s, std::chrono::system_clock::time_point now);

enum class Verificacion { kVigente, kNoEncontrada, kExpirada };

class Sesiones {
 public:
  // Stores a complete session.
  void AgregarSesion(Sesion s);
  // A copy of the first session holding exactly this token.
  std::optional<Sesion> BuscarSesion(std::string_view token) const;
  // Replaces every stored session holding the copy's token with the copy;
  // no match is not an error.
  void GuardarSesion(const Sesion& copy);
  // Makes a change on every stored session holding the token, under the
  // list's lock, so that it lands on the record as it is now rather than on
  // a copy taken when the request began: changes of different fields by
  // requests running at once are all kept. `change` must not use the list.
  // No match is not an error.
  void GuardarSesion(std::string_view token, const std::function<void(Sesion&)>& change);
  // Removes every session holding the token, releasing their instances.
  // Returns how many were removed.
  size_t QuitarPorToken(std::string_view token);
  // The token check in one hold of the lock: finds the session, and when its
  // day is over removes it (and drops its instance reference) instead of
  // handing out a copy.
  Verificacion Verificar(std::string_view token, std::chrono::system_clock::time_point now,
                         Sesion* copy);
  size_t size() const;

 private:
  // Removal at a position: the last entry moves into it.
  void QuitarSesion(size_t position, std::vector<Sesion>& removed);
  // The position of the first session holding the token; the lock is held.
  std::optional<size_t> Primera(std::string_view token) const;

  // Looks tokens up without copying them into a std::string first: this runs
  // on every protected request.
  struct TokenHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex mu_;
  std::vector<Sesion> list_;
  // Token → positions holding it; keeps look-ups flat with many sessions.
  std::unordered_map<std::string, std::vector<size_t>, TokenHash, std::equal_to<>> index_;
};

// The process-wide list.
Sesiones& Lista();

}  // namespace velt::sesion
