#include "app/sesion/sesion.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace velt::sesion {

std::string FechaDe(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d-%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100);
  return buf;
}

bool SesionVigente(const Sesion& s, std::chrono::system_clock::time_point now) {
  return s.FechaExpira == FechaDe(now);
}

void Sesiones::AgregarSesion(Sesion s) {
  std::lock_guard<std::mutex> lock(mu_);
  index_[s.Token].push_back(list_.size());
  list_.push_back(std::move(s));
}

std::optional<size_t> Sesiones::Primera(std::string_view token) const {
  auto it = index_.find(token);
  if (it == index_.end() || it->second.empty()) return std::nullopt;
  return *std::min_element(it->second.begin(), it->second.end());
}

std::optional<Sesion> Sesiones::BuscarSesion(std::string_view token) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto pos = Primera(token);
  if (!pos) return std::nullopt;
  return list_[*pos];
}

void Sesiones::GuardarSesion(const Sesion& copy) {
  std::vector<Sesion> replaced;  // old records die after the lock is gone
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(copy.Token);
  if (it == index_.end()) return;
  for (size_t pos : it->second) {
    replaced.push_back(std::move(list_[pos]));
    list_[pos] = copy;
  }
}

void Sesiones::GuardarSesion(std::string_view token, const std::function<void(Sesion&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(token);
  if (it == index_.end()) return;
  for (size_t pos : it->second) change(list_[pos]);
}

void Sesiones::QuitarSesion(size_t position, std::vector<Sesion>& removed) {
  const size_t last = list_.size() - 1;
  auto drop = [&](const std::string& token, size_t pos) {
    auto& positions = index_[token];
    positions.erase(std::find(positions.begin(), positions.end(), pos));
    if (positions.empty()) index_.erase(token);
  };
  drop(list_[position].Token, position);
  if (position != last) {
    auto& moved = index_[list_[last].Token];
    *std::find(moved.begin(), moved.end(), last) = position;
  }
  removed.push_back(std::move(list_[position]));
  if (position != last) list_[position] = std::move(list_[last]);
  list_.pop_back();
}

size_t Sesiones::QuitarPorToken(std::string_view token) {
  std::vector<Sesion> removed;  // instances are released after the lock is gone
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (const auto pos = Primera(token)) QuitarSesion(*pos, removed);
  }
  return removed.size();
}

Verificacion Sesiones::Verificar(std::string_view token, std::chrono::system_clock::time_point now,
                                 Sesion* copy) {
  std::vector<Sesion> removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto pos = Primera(token);
    if (!pos) return Verificacion::kNoEncontrada;
    if (SesionVigente(list_[*pos], now)) {
      *copy = list_[*pos];
      return Verificacion::kVigente;
    }
    QuitarSesion(*pos, removed);
  }
  return Verificacion::kExpirada;
}

size_t Sesiones::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.size();
}

Sesiones& Lista() {
  static auto* list = new Sesiones();  // lives until the process ends
  return *list;
}

}  // namespace velt::sesion
