// Logged-in users: one session record per login, kept in one process-wide
// list in memory. The list holds immutable snapshots: a request is handed
// the snapshot that was current when its token was checked, shared and never
// copied, and a change makes a new snapshot that replaces the stored one
// (copy on write). Copying a session adds a reference to its component
// instance, a call across the component interface: it is never done while
// the list's lock is held, and neither is the release of a dropped snapshot. The list is bounded:
// per user and in total, the oldest sessions give way to new logins, and sessions whose day is over
// are swept away with their component instances.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/veltx/instance.h"
#include "pkg/clock/clock.h"

namespace velt::clock {
class Ticker;
}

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
  std::string FechaExpira;  // local "YYYY-MM-DD" of the login
  std::string NumUser;
  std::string Password;  // kept in memory only, for the cloud login
  std::string Folder;
  std::string NumAlm;
  NadroCso CSO;
  veltx::Instance VeltX;  // shared by every copy of this session
  std::string VELTNubeToken;
  std::string VeltNubeUrl;
};

// Local "YYYY-MM-DD" of a point in time.
std::string fecha_de(std::chrono::system_clock::time_point t);
// True exactly when the session's day is the local date of `now`, year
// included: a session is valid from its login until local midnight.
bool SesionVigente(const Sesion& s, std::chrono::system_clock::time_point now);

// A session as it stood at one moment; shared by every request holding it.
using Snapshot = std::shared_ptr<const Sesion>;

enum class Verificacion { kVigente, kNoEncontrada, kExpirada };

// How many sessions the list keeps; a user is a user number in a company
// folder. Both are at least 1.
struct Limites {
  size_t por_usuario = 20;
  size_t total = 10000;
};

class Sesiones {
 public:
  explicit Sesiones(Limites limites = {});

  // Applies to the logins that follow.
  void set_limites(Limites limites);
  // Stores a complete session. Past the user's limit the user's oldest
  // session ends; past the total limit the oldest session of all ends.
  // Returns how many sessions ended to make room.
  size_t AgregarSesion(Sesion s);
  // The current snapshot of the first session holding exactly this token;
  // null when there is none.
  Snapshot BuscarSesion(std::string_view token) const;
  // Replaces every stored session holding the copy's token with the copy;
  // no match is not an error.
  void GuardarSesion(const Sesion& copy);
  // Makes a change on every stored session holding the token, applied to
  // the record as it is now rather than to a snapshot taken when the request
  // began: changes of different fields by requests running at once are all
  // kept. The change is made on a copy outside the lock and stored only if
  // nobody stored another snapshot meanwhile; otherwise it is made again on
  // the newer one, so `change` may run more than once and must only set
  // fields. It must not use the list. No match is not an error.
  void GuardarSesion(std::string_view token, const std::function<void(Sesion&)>& change);
  // Removes every session holding the token, releasing their instances.
  // Returns how many were removed.
  size_t quitar_por_token(std::string_view token);
  // The token check in one hold of the lock: finds the session, and when its
  // day is over removes it (and drops its instance reference) instead of
  // handing out its snapshot.
  Verificacion verificar(std::string_view token, std::chrono::system_clock::time_point now,
                         Snapshot* found);
  // Removes every session whose day is over at `now`, dropping its instance
  // reference. Returns how many were removed.
  size_t quitar_expiradas(std::chrono::system_clock::time_point now);
  size_t size() const;

 private:
  // Removal at a position: the last entry moves into it.
  void QuitarSesion(size_t position, std::vector<Snapshot>& removed);
  // Ends the oldest sessions until the limits hold; the lock is held.
  void recortar(const std::string& usuario, std::vector<Snapshot>& removed);
  // The position of the first session holding the token; the lock is held.
  std::optional<size_t> primera(std::string_view token) const;

  // Looks tokens up without copying them into a std::string first: this runs
  // on every protected request.
  struct TokenHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // When and for whom an entry of the list was stored.
  struct Alta {
    uint64_t orden;       // login order, increasing
    std::string usuario;  // folder and user number
  };

  mutable std::mutex mu_;
  Limites limites_;
  std::vector<Snapshot> list_;
  std::vector<Alta> altas_;  // parallel to list_
  // Token → positions holding it; keeps look-ups flat with many sessions.
  std::unordered_map<std::string, std::vector<size_t>, TokenHash, std::equal_to<>> index_;
  // Login order → position, oldest first; and each user's entries by order.
  std::map<uint64_t, size_t> por_orden_;
  std::unordered_map<std::string, std::set<uint64_t>> por_usuario_;
  uint64_t siguiente_ = 0;
};

// The process-wide list.
Sesiones& Lista();

// The background sweep of a list: every `interval` it removes the sessions
// whose day is over at `now()`, so that a session nobody presents again does
// not keep its component instance until the process ends.
class Barrido {
 public:
  Barrido(Sesiones& lista, clock::Now now, std::chrono::milliseconds interval);
  ~Barrido();
  // Sweeps at once and returns when done (tests).
  void barrer_ahora();

 private:
  std::unique_ptr<clock::Ticker> ticker_;
};

// Starts the sweep of the process-wide list, once per process; later calls
// do nothing.
void iniciar_barrido(clock::Now now = clock::system(),
                     std::chrono::milliseconds interval = std::chrono::minutes(1));

}  // namespace velt::sesion
