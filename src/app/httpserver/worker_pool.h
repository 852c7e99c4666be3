// A fixed set of threads for handlers that may block (a component call, an
// outside service), so that a slow call holds only its own request. The
// queue of tasks waiting for a thread is bounded: past the bound a task is
// refused at once and its request is answered "busy", instead of waiting
// behind work that cannot finish in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velt::http::detail {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(unsigned threads, size_t max_queued);
  // Runs what is queued, then joins every thread; see abandon().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; false when `max_queued` tasks already wait for a thread
  // (the task is not run).
  bool try_post(Task task);

  // The process ends while some task is still running (a component call
  // that does not come back): the threads are left to the process's exit
  // instead of being joined.
  void abandon();

  size_t threads() const { return threads_.size(); }
  // Tasks waiting for a thread now.
  size_t queued();

 private:
  void work();

  const size_t max_queued_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  size_t idle_ = 0;  // threads asleep waiting for a task
  bool stopping_ = false;
  bool abandoned_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velt::http::detail
