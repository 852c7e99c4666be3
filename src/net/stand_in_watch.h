// The watch of the pattern drawn in lane.h: looks every kWatchLooksEvery
// whether a lane's holder has been inside one call for kStandInAfter, and
// then has a stand-in take its loop. It polls instead of being told of each
// call, which would cost a wake-up per request; after kWatchSleepsAfter
// without calls it sleeps until the next call begins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/lane.h"

namespace velt::net::detail {

class StandInWatch {
 public:
  explicit StandInWatch(std::vector<Lane*> lanes);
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
  std::atomic<bool> asleep_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velt::net::detail
