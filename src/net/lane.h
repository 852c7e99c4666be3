// One network thread's event loop, the connections it serves, and which
// thread runs it. Its owner thread runs it, and may answer a request that
// blocks (a component call) itself, which spares handing the request to a
// worker and the answer back: two thread wake-ups, the largest cost of a
// short call. While such a call lasts long, a stand-in from the worker pool
// runs the loop instead, so that the call holds only its own request; the
// owner takes the loop back once its call has ended.
//
// Only one thread at a time serves the loop's handlers (the holder), so the
// connections and the sweeper need no locks; a handler whose call outlived
// its hold posts the rest of its work to the loop.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/deadline_sweeper.h"
#include "net/worker_pool.h"

namespace velt::net::detail {

class StandInWatch;

class Lane {
 public:
  // A blocking call made by the thread holding the lane, on its stack.
  struct BlockingCall {
    std::chrono::steady_clock::time_point since;
    bool handed_over = false;  // a stand-in took the lane meanwhile
  };

  // `pool` lends the places for calls made on the lane and the threads
  // that stand in for them.
  Lane(WorkerPool& pool, std::chrono::milliseconds sweep_interval);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // The watch that calls stand-ins; set before the loop first runs.
  void watched_by(StandInWatch* watch) { watch_ = watch; }

  boost::asio::io_context& context() { return context_; }
  DeadlineSweeper& sweeper() { return sweeper_; }

  // The owner thread's loop; returns once the loop is stopped.
  void run_as_owner();
  // Stops the loop; an owner waiting to take it back returns too.
  void stop();

  // Before a blocking call on the holding thread: false when the pool has
  // no free place (the request then goes to the pool's queue).
  bool try_begin(BlockingCall& call);
  // After it: true when the caller still holds the lane; false when a
  // stand-in took it meanwhile, and the caller must post what remains.
  bool end(BlockingCall& call);

  // For the watch: hands the lane to a stand-in when its holder has been
  // inside one call for `limit` or more. Returns whether a call is running.
  bool hand_over_if_stalled(std::chrono::steady_clock::time_point now,
                            std::chrono::milliseconds limit);

 private:
  static constexpr unsigned kOwner = 0;
  static constexpr unsigned kStandInComing = ~0u;

  void serve_as_stand_in();

  WorkerPool& pool_;
  StandInWatch* watch_ = nullptr;
  boost::asio::io_context context_;
  DeadlineSweeper sweeper_;
  std::mutex mu_;
  std::condition_variable owner_back_;
  // kOwner, a stand-in's number, or kStandInComing; changed under mu_, read
  // without it by the owner after each handler.
  std::atomic<unsigned> holder_{kOwner};
  unsigned stand_ins_ = 0;        // numbers given so far
  BlockingCall* call_ = nullptr;  // the holder's call in progress
  bool owner_waiting_ = false;
  bool stopping_ = false;
};

}  // namespace velt::net::detail
