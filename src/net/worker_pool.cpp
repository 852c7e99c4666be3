#include "net/worker_pool.h"

#include <algorithm>
#include <utility>

namespace velt::net::detail {

WorkerPool::WorkerPool(unsigned threads, size_t max_queued) : max_queued_(max_queued) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (abandoned_) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

size_t WorkerPool::queued() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

size_t WorkerPool::running() {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_;
}

bool WorkerPool::try_post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // Tasks that free threads are about to take do not wait.
    if (stopping_ || queue_.size() >= max_queued_ + free_places()) return false;
    queue_.push_back(std::move(task));
    // Only a sleeping thread with a free place needs a wake-up: a busy one
    // takes the next task from the queue when it finishes its own.
    wake = idle_ > 0 && queue_.size() <= free_places();
  }
  if (wake) ready_.notify_one();
  return true;
}

bool WorkerPool::try_claim() {
  std::lock_guard lock(mu_);
  if (stopping_ || !queue_.empty() || free_places() == 0) return false;
  ++busy_;
  return true;
}

void WorkerPool::release_claim() {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    --busy_;
    wake = idle_ > 0 && !queue_.empty();
  }
  if (wake) ready_.notify_one();
}

void WorkerPool::run_claimed(Task task) {
  {
    std::lock_guard lock(mu_);
    claimed_.push_back(std::move(task));
  }
  // The claim kept a thread free for it; any sleeping thread will do.
  ready_.notify_one();
}

void WorkerPool::abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    Task task;
    if (!claimed_.empty()) {
      task = std::move(claimed_.front());
      claimed_.pop_front();
    } else if (!queue_.empty() && (busy_ < threads_.size() || stopping_)) {
      task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    } else if (stopping_ && queue_.empty()) {
      return;
    } else {
      ++idle_;
      ready_.wait(lock);
      --idle_;
      continue;
    }
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the next wait
    lock.lock();
    --busy_;
  }
}

}  // namespace velt::net::detail
