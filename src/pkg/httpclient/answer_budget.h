// The memory that outside services' answers take while they are received
// and read, shared by every exchange of the process. An exchange holds the
// bytes of its answer from the first one received until its caller lets the
// answer go; the bytes held at once never go past the limit. A new exchange
// is refused at once while the budget is spent, and one whose answer would
// take it past the limit ends there, unread, so that a burst of large
// answers costs a bounded amount of memory instead of the machine's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pkg/result/result.h"

namespace velt::httpclient {

class AnswerBudget {
 public:
  // The bytes of answers held at once; zero: no limit.
  explicit AnswerBudget(std::uint64_t limit = 0) : limit_(limit) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  void set_limit(std::uint64_t bytes) { limit_.store(bytes); }
  std::uint64_t limit() const { return limit_.load(); }
  std::uint64_t held() const { return held_.load(); }

  // One exchange's share: it grows as its answer arrives and is given back
  // whole when the hold ends. A hold that was never opened holds nothing and
  // takes anything.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { give_back(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Takes `bytes` more; false, taking nothing, when that would take the
    // budget past its limit.
    bool take(std::uint64_t bytes);
    // Gives every byte back; after a large answer, the memory the process
    // freed goes back to the system as well.
    void give_back();
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class AnswerBudget;
    explicit Hold(AnswerBudget* budget) : budget_(budget) {}
    static constexpr std::uint64_t kLargeAnswer = 1024 * 1024;
    AnswerBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // A hold for a new exchange; kTooManyRequests while the budget is spent.
  Result<Hold> open();

 private:
  std::atomic<std::uint64_t> limit_;
  std::atomic<std::uint64_t> held_{0};
};

// What an exchange the budget refused fails with (kTooManyRequests).
Error budget_refusal(std::uint64_t limit);

// The budget of the process's outside services (the loyalty service and the
// cloud); no limit until one is set.
AnswerBudget& outside_answers();

}  // namespace velt::httpclient
