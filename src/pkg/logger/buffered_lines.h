// Lines for an output that may be slow or stuck (standard output whose
// reader stopped reading): writers hand lines to a bounded buffer and go on at
// once; one thread of its own drains the buffer into the output. When the
// buffer is full a line is dropped instead of making its writer wait, and the
// next drain writes one line saying how many were dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace velt::log {

class BufferedLines {
 public:
  // Receives whole lines, each ending with a newline, several at a time. It
  // may block; only the drain thread waits for it.
  using Sink = std::function<void(std::string_view lines)>;
  // The line written after a drop, without its newline.
  using DropLine = std::function<std::string(std::uint64_t dropped)>;

  struct Options {
    std::size_t max_bytes = 1024 * 1024;  // held and not yet written
    // Longest time a line waits in the buffer before the drain thread wakes.
    std::chrono::milliseconds flush_interval{50};
  };

  BufferedLines(Sink sink, DropLine drop_line, Options options);
  BufferedLines(Sink sink, DropLine drop_line) : BufferedLines(sink, drop_line, Options()) {}
  // Writes what is held, then stops the thread. The sink must come back:
  // the process-wide buffers are never destroyed for that reason.
  ~BufferedLines();
  BufferedLines(const BufferedLines&) = delete;
  BufferedLines& operator=(const BufferedLines&) = delete;

  // Queues one line (a newline is added when it has none). Never waits for
  // the sink.
  void push(std::string_view line);
  // Waits until every line queued before the call has reached the sink, at
  // most `wait`. False when the wait ran out (the sink is stuck).
  bool flush(std::chrono::milliseconds wait);
  // Gives up the lines not yet written, for an end that cannot wait for a
  // stuck sink: nothing more reaches the sink, lines pushed later are
  // dropped, and the drain thread ends when the sink comes back. Gives how
  // many lines were given up: those queued and not yet written whole (the
  // batch the sink is stuck on included) and those dropped and not yet
  // reported.
  std::uint64_t give_up();

  const Options& options() const { return options_; }
  std::uint64_t dropped() const;  // since construction

 private:
  void drain();

  const Sink sink_;
  const DropLine drop_line_;
  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;      // the drain thread
  std::condition_variable progress_;  // Flush callers
  std::string pending_;
  std::uint64_t queued_ = 0;          // lines accepted so far
  std::uint64_t written_ = 0;         // lines handed to the sink so far
  std::uint64_t dropped_ = 0;         // since construction
  std::uint64_t dropped_unsaid_ = 0;  // not yet reported by a drop line
  bool flush_asked_ = false;
  bool stopping_ = false;
  bool given_up_ = false;
  std::thread thread_;
};

}  // namespace velt::log
