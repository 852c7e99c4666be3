/*
 * Runs one lane's time limits: a timer rearms itself every interval, and each sweep tells every
 * watched item whose deadline has passed. Items are held weakly, so a finished connection simply
 * drops out of the list during a sweep.
 */
#include "net/deadline_sweeper.h"

#include <algorithm>

#include "net/lane.h"

namespace velt::net::detail {

DeadlineSweeper::DeadlineSweeper(boost::asio::io_context& context,
                                 std::chrono::milliseconds interval, const Lane& lane)
    : timer_(context), interval_(interval), lane_(lane) {}

void DeadlineSweeper::start() {
  schedule();
}

void DeadlineSweeper::stop_all() {
  lane_.assert_held();
  // Items may end (and leave the list) while they are told.
  const auto watched = watched_;
  for (const auto& weak : watched) {
    if (auto item = weak.lock()) item->server_stopping();
  }
}

void DeadlineSweeper::schedule() {
  timer_.expires_after(interval_);
  timer_.async_wait([this](boost::system::error_code ec) {
    // A cancelled or destroyed timer reports an error here; returning ends the cycle of rearming.
    if (ec) return;
    lane_.assert_held();
    sweep();
    schedule();
  });
}

void DeadlineSweeper::sweep() {
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < watched_.size();) {
    auto item = watched_[i].lock();
    if (!item) {  // the connection is gone
      // Swap with the last entry and remove it; `i` stays put so the moved entry is checked too.
      watched_[i] = std::move(watched_.back());
      watched_.pop_back();
      continue;
    }
    if (item->deadline() <= now) {
      // Cleared first, so an item that sets no new deadline is told only once.
      item->clear_deadline();
      item->deadline_passed();
    }
    ++i;
  }
}

std::chrono::milliseconds sweep_interval(std::chrono::milliseconds read_timeout,
                                         std::chrono::milliseconds idle_timeout) {
  using std::chrono::milliseconds;
  // For example, limits of 10 ms and 60 s give 10/4 = 2 ms, raised to 5 ms.
  return std::clamp(std::min(read_timeout, idle_timeout) / 4, milliseconds(5), milliseconds(500));
}

}  // namespace velt::net::detail
