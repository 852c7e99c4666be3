// Looks every millisecond whether a network thread has been inside one
// blocking call for too long, and then lets a stand-in serve its loop (see
// Lane). It polls instead of being told of each call, which would cost a
// wake-up per request; after a quiet second without calls it sleeps until
// the next call starts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/lane.h"

namespace velt::net::detail {

class StandInWatch {
 public:
  // A call on a lane has gone on for `limit` when a stand-in is called.
  StandInWatch(std::vector<Lane*> lanes, std::chrono::milliseconds limit);
  ~StandInWatch();
  StandInWatch(const StandInWatch&) = delete;
  StandInWatch& operator=(const StandInWatch&) = delete;

  // After a call has begun on a lane: wakes the watch if it sleeps.
  void call_begun();

 private:
  void watch();
  // Hands each lane whose call has gone on too long to a stand-in; whether
  // any call is running.
  bool hand_over_stalled_lanes();

  const std::vector<Lane*> lanes_;
  const std::chrono::milliseconds limit_;
  std::atomic<bool> asleep_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velt::net::detail
