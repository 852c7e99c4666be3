#include "pkg/logger/buffered_lines.h"

#include <utility>

namespace velt::log {

BufferedLines::BufferedLines(Sink sink, DropLine drop_line, Options options)
    : sink_(std::move(sink)), drop_line_(std::move(drop_line)), options_(options) {
  thread_ = std::thread([this] { drain(); });
}

BufferedLines::~BufferedLines() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();  // the drain thread writes what is held before it ends
}

void BufferedLines::push(std::string_view line) {
  const bool add_newline = line.empty() || line.back() != '\n';
  const size_t size = line.size() + (add_newline ? 1 : 0);
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (given_up_ || pending_.size() + size > options_.max_bytes) {
      ++dropped_;
      ++dropped_unsaid_;
      return;
    }
    pending_.append(line);
    if (add_newline) pending_ += '\n';
    ++queued_;
    // Half full: drain now rather than at the next interval, so that a burst
    // is not dropped while the output is merely slow.
    wake = pending_.size() > options_.max_bytes / 2;
  }
  if (wake) wake_.notify_one();
}

bool BufferedLines::flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  const std::uint64_t target = queued_;
  if (written_ >= target) return true;
  if (given_up_) return false;
  flush_asked_ = true;
  wake_.notify_one();
  return progress_.wait_for(lock, wait, [&] { return written_ >= target; });
}

std::uint64_t BufferedLines::give_up() {
  std::lock_guard lock(mu_);
  if (given_up_) return 0;
  given_up_ = true;
  stopping_ = true;
  const std::uint64_t lines = queued_ - written_ + dropped_unsaid_;
  pending_.clear();
  dropped_unsaid_ = 0;
  wake_.notify_all();
  return lines;
}

std::uint64_t BufferedLines::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void BufferedLines::drain() {
  std::string batch;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait_for(lock, options_.flush_interval, [&] {
      return stopping_ || flush_asked_ || pending_.size() > options_.max_bytes / 2;
    });
    if (given_up_ || (pending_.empty() && dropped_unsaid_ == 0)) {
      flush_asked_ = false;
      if (stopping_) return;
      continue;
    }
    batch.clear();
    batch.swap(pending_);
    const std::uint64_t lines = queued_;
    const std::uint64_t unsaid = std::exchange(dropped_unsaid_, 0);
    flush_asked_ = false;
    lock.unlock();
    // The lines dropped came after the ones in this batch: the count follows
    // them.
    if (unsaid > 0) {
      batch += drop_line_(unsaid);
      batch += '\n';
    }
    sink_(batch);
    lock.lock();
    written_ = lines;
    progress_.notify_all();
  }
}

}  // namespace velt::log
