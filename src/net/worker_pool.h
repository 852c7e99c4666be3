// A fixed set of threads for handlers that may block (a component call, an
// outside service), so that a slow call holds only its own request. The
// queue of tasks waiting for a thread is bounded, in all and for each client
// that posts them: past either bound a task is refused at once and its
// request is answered "busy", instead of waiting behind work that cannot
// finish in time. A task whose client has gone can be withdrawn before it
// starts.
//
// A thread's place may also be claimed by a caller that runs the work on its
// own thread (a network thread answering a request itself, which spares two
// thread wake-ups). The claimed place counts as a busy thread; the sleeping
// thread it stands for can be called in to take over the caller's other work
// while the call lasts (run_claimed). How a network thread's calls and
// stand-ins use the places is drawn in lane.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velt::net::detail {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // A queued task, to withdraw it while it waits; false: the task was
  // refused.
  struct Ticket {
    std::uint64_t number = 0;
    explicit operator bool() const { return number != 0; }
  };

  WorkerPool(unsigned threads, size_t max_queued,
             size_t max_queued_per_client = std::numeric_limits<size_t>::max());
  // Runs what is queued, then joins every thread; see abandon().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task of `client` (its address; empty: no one's in particular).
  // Refused (the task is not run) when it would wait for a thread while
  // `max_queued` tasks, or `max_queued_per_client` of the client's, wait
  // already.
  Ticket try_post(Task task, std::string_view client = {});
  // Takes a task out of the queue before it starts (its client has gone)
  // and gives it to the caller, who destroys it outside the pool's lock;
  // empty when the task has started already.
  Task withdraw(Ticket ticket);

  // Takes a free place for work the caller runs itself: false when every
  // place is taken or tasks wait in the queue (they go first). The place is
  // given back by release_claim(), or handed on by run_claimed().
  bool try_claim();
  void release_claim();
  // Runs `task` at once on a thread of the pool, in the place a claim holds;
  // the place is free again when the task returns.
  void run_claimed(Task task);

  // The process ends while some task is still running (a component call
  // that does not come back): the threads are left to the process's exit
  // instead of being joined.
  void abandon();

  size_t threads() const { return threads_.size(); }
  // Tasks waiting for a thread now.
  size_t queued();
  // Places taken now: tasks running and calls made in a claimed place.
  size_t running();

 private:
  struct Waiting {
    Task task;
    std::uint64_t number;
    std::string client;
  };

  void work();
  size_t free_places() const { return busy_ < threads_.size() ? threads_.size() - busy_ : 0; }
  // The task leaves the queue: its client has one fewer waiting.
  Task leave_queue(std::deque<Waiting>::iterator at);

  const size_t max_queued_;
  const size_t max_queued_per_client_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Waiting> queue_;
  std::unordered_map<std::string, size_t> waiting_by_client_;  // only clients with some
  std::uint64_t last_number_ = 0;
  std::deque<Task> claimed_;  // tasks whose place a claim already holds
  size_t busy_ = 0;           // places taken: running tasks and claims
  size_t idle_ = 0;           // threads asleep waiting for a task
  bool stopping_ = false;
  bool abandoned_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velt::net::detail
