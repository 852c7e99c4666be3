#include "net/worker_pool.h"

#include <algorithm>
#include <utility>

namespace velt::net::detail {

WorkerPool::WorkerPool(unsigned threads, size_t max_queued, size_t max_queued_per_client)
    : max_queued_(max_queued), max_queued_per_client_(max_queued_per_client) {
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

WorkerPool::Ticket WorkerPool::try_post(Task task, std::string_view client) {
  bool wake = false;
  Ticket ticket;
  {
    std::lock_guard lock(mu_);
    // Tasks that free threads are about to take do not wait.
    if (stopping_ || queue_.size() >= max_queued_ + free_places()) return {};
    if (!client.empty()) {
      auto [it, added] = waiting_by_client_.try_emplace(std::string(client), 0);
      if (it->second >= max_queued_per_client_ && queue_.size() >= free_places()) {
        if (added) waiting_by_client_.erase(it);
        return {};
      }
      ++it->second;
    }
    ticket.number = ++last_number_;
    queue_.push_back(Waiting{std::move(task), ticket.number, std::string(client)});
    // Only a sleeping thread with a free place needs a wake-up: a busy one
    // takes the next task from the queue when it finishes its own.
    wake = idle_ > 0 && queue_.size() <= free_places();
  }
  if (wake) ready_.notify_one();
  return ticket;
}

WorkerPool::Task WorkerPool::leave_queue(std::deque<Waiting>::iterator at) {
  if (!at->client.empty()) {
    auto it = waiting_by_client_.find(at->client);
    if (--it->second == 0) waiting_by_client_.erase(it);
  }
  Task task = std::move(at->task);
  queue_.erase(at);
  return task;
}

WorkerPool::Task WorkerPool::withdraw(Ticket ticket) {
  std::lock_guard lock(mu_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->number == ticket.number) return leave_queue(it);
  }
  return {};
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
      task = leave_queue(queue_.begin());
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
