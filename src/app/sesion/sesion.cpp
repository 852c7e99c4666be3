/*
 * Stores sessions as a vector of shared snapshots with three indexes (token to positions, login
 * order to position, and each user's orders), all changed together under one mutex. Removal moves
 * the last entry into the freed slot, so each move patches the indexes. Snapshots leaving the list
 * are collected in a vector that outlives the lock, so instance references drop after the lock is
 * released; a ticker sweeps out sessions from past days.
 */
#include "app/sesion/sesion.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "pkg/clock/ticker.h"
#include "platform/calendar.h"

namespace velt::sesion {

std::string fecha_de(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  platform::local_calendar(tt, tm);
  char buf[16];
  // The remainders keep each field within its printed width, so the text is always ten characters
  // and fits the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", (tm.tm_year + 1900) % 10000,
                (tm.tm_mon + 1) % 100, tm.tm_mday % 100);
  return buf;
}

bool SesionVigente(const Sesion& s, std::chrono::system_clock::time_point now) {
  // A plain text comparison: a session stamped on any other day, earlier or later, is not valid.
  return s.FechaExpira == fecha_de(now);
}

namespace {
std::string usuario_de(const Sesion& s) {
  std::string usuario = s.Folder;
  // The separator keeps folder and number apart, so folder "ab" with user "c" and folder "a" with
  // user "bc" stay different users.
  usuario += '\n';  // neither a folder nor a user number holds one
  usuario += s.NumUser;
  return usuario;
}

// A limit of zero would make recortar remove the login just stored; raising it to 1 keeps the
// newest one.
Limites sanos(Limites l) {
  l.por_usuario = std::max<size_t>(l.por_usuario, 1);
  l.total = std::max<size_t>(l.total, 1);
  return l;
}
}  // namespace

Sesiones::Sesiones(Limites limites) : limites_(sanos(limites)) {}

void Sesiones::set_limites(Limites limites) {
  std::lock_guard<std::mutex> lock(mu_);
  limites_ = sanos(limites);
}

size_t Sesiones::AgregarSesion(Sesion s) {
  Snapshot stored = std::make_shared<const Sesion>(std::move(s));
  std::vector<Snapshot> removed;  // instances are released after the lock is gone
  {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t orden = siguiente_++;
    std::string usuario = usuario_de(*stored);
    // The new entry's position is list_.size() before the push, so every index is filled first and
    // all of them name the same slot.
    index_[stored->Token].push_back(list_.size());
    por_orden_.emplace(orden, list_.size());
    por_usuario_[usuario].insert(orden);
    list_.push_back(std::move(stored));
    altas_.push_back(Alta{orden, usuario});
    recortar(usuario, removed);
  }
  return removed.size();
}

void Sesiones::recortar(const std::string& usuario, std::vector<Snapshot>& removed) {
  for (;;) {
    auto it = por_usuario_.find(usuario);
    // Each user's set is ordered, so begin() is that user's oldest login; with a limit of 20, a
    // 21st login ends the first.
    if (it == por_usuario_.end() || it->second.size() <= limites_.por_usuario) break;
    QuitarSesion(por_orden_.at(*it->second.begin()), removed);
  }
  while (list_.size() > limites_.total) QuitarSesion(por_orden_.begin()->second, removed);
}

// Swaps during removal leave a token's positions unordered, so the smallest one is searched for
// rather than taken from the front.
std::optional<size_t> Sesiones::primera(std::string_view token) const {
  auto it = index_.find(token);
  if (it == index_.end() || it->second.empty()) return std::nullopt;
  return *std::min_element(it->second.begin(), it->second.end());
}

Snapshot Sesiones::BuscarSesion(std::string_view token) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto pos = primera(token);
  if (!pos) return nullptr;
  return list_[*pos];
}

void Sesiones::GuardarSesion(const Sesion& copy) {
  Snapshot stored = std::make_shared<const Sesion>(copy);
  std::vector<Snapshot> replaced;  // old snapshots die after the lock is gone
  // replaced is declared before the lock, so it is destroyed after the lock is released and the
  // old snapshots' instance references drop outside it.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(copy.Token);
  if (it == index_.end()) return;
  for (size_t pos : it->second) replaced.push_back(std::exchange(list_[pos], stored));
}

void Sesiones::GuardarSesion(std::string_view token, const std::function<void(Sesion&)>& change) {
  for (;;) {
    // What is stored now, at each position holding the token.
    std::vector<std::pair<size_t, Snapshot>> seen;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = index_.find(token);
      if (it == index_.end()) return;
      for (size_t pos : it->second) seen.emplace_back(pos, list_[pos]);
    }
    std::vector<Snapshot> changed;
    changed.reserve(seen.size());
    for (const auto& [pos, current] : seen) {
      // Copies and changes run without the lock, since copying a session adds a component instance
      // reference.
      auto next = std::make_shared<Sesion>(*current);
      change(*next);
      changed.push_back(std::move(next));
    }
    std::vector<Snapshot> replaced;  // old snapshots die after the lock is gone
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = index_.find(token);
      if (it == index_.end()) return;
      // Pointer identity shows that no snapshot was stored in between; the size check guards
      // positions freed by a removal that shrank the list.
      const bool untouched =
          it->second.size() == seen.size() &&
          std::all_of(seen.begin(), seen.end(), [&](const auto& entry) {
            return entry.first < list_.size() && list_[entry.first] == entry.second;
          });
      if (untouched) {
        for (size_t i = 0; i < seen.size(); ++i) {
          replaced.push_back(std::exchange(list_[seen[i].first], std::move(changed[i])));
        }
        return;
      }
    }
    // Another change landed between the two looks: make this one again on it.
  }
}

void Sesiones::QuitarSesion(size_t position, std::vector<Snapshot>& removed) {
  const size_t last = list_.size() - 1;
  auto drop = [&](const std::string& token, size_t pos) {
    auto& positions = index_[token];
    positions.erase(std::find(positions.begin(), positions.end(), pos));
    if (positions.empty()) index_.erase(token);
  };
  drop(list_[position]->Token, position);
  // alta is read here, before altas_[last] is moved over it.
  const Alta& alta = altas_[position];
  por_orden_.erase(alta.orden);
  if (auto user = por_usuario_.find(alta.usuario); user != por_usuario_.end()) {
    user->second.erase(alta.orden);
    if (user->second.empty()) por_usuario_.erase(user);
  }
  // The last entry will move into position, so its token's positions and its order entry are
  // pointed at the new slot first.
  if (position != last) {
    auto& moved = index_[list_[last]->Token];
    *std::find(moved.begin(), moved.end(), last) = position;
    por_orden_[altas_[last].orden] = position;
  }
  removed.push_back(std::move(list_[position]));
  if (position != last) {
    list_[position] = std::move(list_[last]);
    altas_[position] = std::move(altas_[last]);
  }
  list_.pop_back();
  altas_.pop_back();
}

size_t Sesiones::quitar_por_token(std::string_view token) {
  std::vector<Snapshot> removed;  // instances are released after the lock is gone
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (const auto pos = primera(token)) QuitarSesion(*pos, removed);
  }
  return removed.size();
}

Verificacion Sesiones::verificar(std::string_view token, std::chrono::system_clock::time_point now,
                                 Snapshot* found) {
  std::vector<Snapshot> removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto pos = primera(token);
    if (!pos) return Verificacion::kNoEncontrada;
    if (SesionVigente(*list_[*pos], now)) {
      *found = list_[*pos];
      return Verificacion::kVigente;
    }
    // An expired session is removed in the same hold of the lock, so no request can get its
    // snapshot after the check.
    QuitarSesion(*pos, removed);
  }
  return Verificacion::kExpirada;
}

size_t Sesiones::quitar_expiradas(std::chrono::system_clock::time_point now) {
  const std::string hoy = fecha_de(now);
  std::vector<Snapshot> removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // From the end: the entry that moves into a freed place was seen already.
    for (size_t i = list_.size(); i-- > 0;) {
      if (list_[i]->FechaExpira != hoy) QuitarSesion(i, removed);
    }
  }
  return removed.size();
}

size_t Sesiones::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.size();
}

Sesiones& Lista() {
  static auto* list = new Sesiones();  // lives until the process ends
  return *list;
}

// The ticker keeps a reference to lista, so the list must outlive this sweep.
Barrido::Barrido(Sesiones& lista, clock::Now now, std::chrono::milliseconds interval)
    : ticker_(std::make_unique<clock::Ticker>(
          interval, [&lista, now = std::move(now)] { lista.quitar_expiradas(now()); })) {}

Barrido::~Barrido() = default;

void Barrido::barrer_ahora() {
  ticker_->tick_now();
}

void iniciar_barrido(clock::Now now, std::chrono::milliseconds interval) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Runs until the process ends.
    new Barrido(Lista(), std::move(now), interval);
  });
}

}  // namespace velt::sesion
