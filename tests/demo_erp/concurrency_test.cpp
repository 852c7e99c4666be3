// Concurrent calls on one article: no lost update, no overselling, and no
// "database is locked" reaching a caller.
#include <atomic>
#include <thread>
#include <vector>

#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

class ConcurrencyTest : public ErpTest {};

constexpr int kThreads = 4;
// With 4 threads of 12 calls each, every test makes 48 concurrent calls.
constexpr int kCallsPerThread = 12;

// Half the threads share one instance (two requests of one session), the
// others each have their own (several sessions on one company).
template <typename Work>
void run_on_threads(ErpInstance& shared, const std::string& folder, Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the threads start; everything
    // else is shared by reference.
    threads.emplace_back([&, t] {
      ErpInstance own;
      // Each thread binds its own instance as user 1, even the even-numbered ones that then use
      // the shared instance instead.
      own.bind(folder, "1");
      ErpInstance& erp = t % 2 == 0 ? shared : own;
      for (int call = 0; call < kCallsPerThread; ++call) work(erp, t, call);
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_F(ConcurrencyTest, SalesAndExitsOfOneArticleAllCount) {
  auto erp = session("FERRETERIA");
  // 1000 units go in first so that the 48 exits can never run short and be refused.
  ASSERT_TRUE(
      erp->exec3(ops::kMovimientosCreateEntrada, movement_xml("EC", "1", "FE00003", "1000")).ok());
  double before = std::stod(stock_of(*erp, "FE00003", "1"));
  std::atomic<int> failures{0};
  run_on_threads(*erp, root().Company("FERRETERIA"), [&](ErpInstance& e, int t, int call) {
    // (t + call) % 2 alternates sales and exits within each thread and across neighbouring
    // threads, so both kinds run at the same time.
    bool sale = (t + call) % 2 == 0;
    CallResult result =
        sale ? e.exec3(ops::kNotasCreate, note_xml("1", "FE00003", "1"))
             : e.exec3(ops::kMovimientosCreateSalida, movement_xml("SA", "1", "FE00003", "1"));
    if (!result.ok()) {
      ++failures;
      ADD_FAILURE() << result.source.value_or("") << " / " << result.description.value_or("");
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_DOUBLE_EQ(std::stod(stock_of(*erp, "FE00003", "1")), before - kThreads * kCallsPerThread);
}

TEST_F(ConcurrencyTest, ConcurrentExitsNeverSellMoreThanTheStock) {
  auto erp = session("FERRETERIA");
  double stock = std::stod(stock_of(*erp, "FE00004", "1"));
  // Any existing stock is taken out first, so exactly 10 units are available before the race.
  if (stock > 0) {
    ASSERT_TRUE(erp->exec3(ops::kMovimientosCreateSalida,
                           movement_xml("SA", "1", "FE00004", std::to_string(stock)))
                    .ok());
  }
  ASSERT_TRUE(
      erp->exec3(ops::kMovimientosCreateEntrada, movement_xml("EC", "1", "FE00004", "10")).ok());
  std::atomic<int> sold{0}, refused{0}, other{0};
  run_on_threads(*erp, root().Company("FERRETERIA"), [&](ErpInstance& e, int, int) {
    CallResult result = e.exec3(ops::kNotasCreate, note_xml("1", "FE00004", "1"));
    if (result.ok()) {
      ++sold;
    } else if (result.source && result.source->rfind("Existencia insuficiente", 0) == 0) {
      ++refused;
    } else {
      ++other;
      ADD_FAILURE() << result.source.value_or("") << " / " << result.description.value_or("");
    }
  });
  EXPECT_EQ(sold.load(), 10);
  // Of the 48 calls, exactly 10 may sell and the other 38 must be refused for lack of stock.
  EXPECT_EQ(refused.load(), kThreads * kCallsPerThread - 10);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(stock_of(*erp, "FE00004", "1"), "0.0");
}

}  // namespace
}  // namespace demo_erp_test
