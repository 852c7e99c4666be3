#include "app/httpserver/worker_pool.h"

#include <algorithm>
#include <utility>

namespace velt::http::detail {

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

bool WorkerPool::try_post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // Tasks that idle threads are about to take do not wait.
    if (stopping_ || queue_.size() >= max_queued_ + idle_) return false;
    queue_.push_back(std::move(task));
    // Only a sleeping thread needs a wake-up: a busy one takes the next
    // task from the queue when it finishes its own.
    wake = idle_ > 0;
  }
  if (wake) ready_.notify_one();
  return true;
}

void WorkerPool::abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the next wait
    lock.lock();
  }
}

}  // namespace velt::http::detail
