// Counters and histograms that the server's layers record into while they
// serve, and the text a monitoring system reads from them (the Prometheus
// text exposition format, version 0.0.4).
//
// Recording never takes a lock that every request shares: a counter or a
// histogram is split into shards, each thread adds to its own shard with a
// relaxed atomic add, and a reader sums the shards. A labelled family finds
// a child that already exists without a lock (an open-addressing table that
// is only ever added to); only the first use of a new set of label values
// takes the family's lock. Nothing is ever removed, so every label must take
// its values from a small, fixed set: a route's pattern, never a raw path.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velt::metrics {

// How many shards a counter or histogram has. Threads are given shards in
// turn; a few threads that share one only share a cache line.
inline constexpr size_t kShards = 8;

// The shard of the calling thread, the same for its whole life.
size_t this_thread_shard();

class Counter {
 public:
  void add(std::uint64_t n = 1) {
    cells_[this_thread_shard()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t value() const;

 private:
  struct alignas(64) Cell {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Cell, kShards> cells_;
};

// Durations counted into fixed buckets, with their count and sum, as a
// Prometheus histogram of seconds.
class Histogram {
 public:
  static constexpr size_t kMaxBounds = 20;

  // Upper bounds of the buckets in seconds, ascending, at most kMaxBounds;
  // the bucket "+Inf" is added.
  explicit Histogram(std::span<const double> bounds_seconds);

  void observe(std::chrono::nanoseconds duration);

  struct Snapshot {
    std::vector<double> bounds;             // seconds, without +Inf
    std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf (= count)
    double sum_seconds = 0;
  };
  Snapshot snapshot() const;

 private:
  struct alignas(64) Shard {
    std::array<std::atomic<std::uint64_t>, kMaxBounds + 1> counts{};  // not cumulative
    std::atomic<std::uint64_t> sum_nanoseconds{0};
  };
  std::vector<double> bounds_;
  std::array<std::int64_t, kMaxBounds> bounds_ns_{};
  size_t bound_count_ = 0;
  std::array<Shard, kShards> shards_;
};

// Bucket bounds for the time a request or a call takes: from half a
// millisecond (a greeting) to half a minute (the outside services' limit).
std::span<const double> duration_buckets();

// One label of a sample as it is written.
struct Label {
  std::string_view name;
  std::string_view value;
};

// The text of a scrape, family after family. A family's samples must follow
// its header, and a family appears once.
class Exposition {
 public:
  // "# HELP" and "# TYPE" lines; type is "counter", "gauge" or "histogram".
  void family(std::string_view name, std::string_view help, std::string_view type);
  void sample(std::string_view name, std::initializer_list<Label> labels, double value);
  void sample(std::string_view name, std::span<const Label> labels, double value);
  void sample(std::string_view name, std::span<const Label> labels, std::uint64_t value);
  // The _bucket, _sum and _count samples of one child of a histogram family.
  void histogram(std::string_view name, std::span<const Label> labels,
                 const Histogram::Snapshot& snapshot);
  const std::string& text() const { return text_; }

 private:
  void start(std::string_view name, std::span<const Label> labels, const Label* extra);
  std::string text_;
};

// The content type of the exposition text.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// What every labelled family shares: its name, help, label names, and the
// table that finds a child by its label values.
class FamilyBase {
 public:
  FamilyBase(std::string name, std::string help, std::vector<std::string> label_names);
  virtual ~FamilyBase();
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<std::string>& label_names() const { return label_names_; }
  virtual void write(Exposition& out) const = 0;

 protected:
  struct Child {
    std::uint64_t hash = 0;
    std::vector<std::string> values;
    virtual ~Child() = default;
  };
  // The child of these values; made by `make` on their first use. The
  // number of values must be the number of label names.
  Child& find_or_add(std::span<const std::string_view> values,
                     const std::function<std::unique_ptr<Child>()>& make);
  // Every child, ordered by its values.
  std::vector<const Child*> children() const;
  void write_header(Exposition& out, std::string_view type) const;
  // The labels of a child, for Exposition.
  std::vector<Label> labels_of(const Child& child) const;

 private:
  struct Table {
    explicit Table(size_t capacity) : slots(capacity) {}
    std::vector<std::atomic<Child*>> slots;  // a power of two; null: empty
  };
  Child* find(const Table& table, std::uint64_t hash,
              std::span<const std::string_view> values) const;
  static void place(Table& table, Child* child);

  const std::string name_;
  const std::string help_;
  const std::vector<std::string> label_names_;
  std::atomic<Table*> table_;
  mutable std::mutex mu_;  // adding children; reading them all
  std::vector<std::unique_ptr<Child>> owned_;
  // Tables outgrown are kept: a reader may still be looking at one.
  std::list<std::unique_ptr<Table>> tables_;
};

// A family of counters or histograms; a histogram family gives each child
// the family's bucket bounds.
template <class Metric>
class Family : public FamilyBase {
 public:
  Family(std::string name, std::string help, std::vector<std::string> label_names,
         std::span<const double> bounds_seconds = {})
      : FamilyBase(std::move(name), std::move(help), std::move(label_names)),
        bounds_(bounds_seconds.begin(), bounds_seconds.end()) {
    if constexpr (std::is_same_v<Metric, Histogram>) {
      Histogram check(bounds_);  // bad bounds fail here, not at the first request
    }
  }

  Metric& with(std::initializer_list<std::string_view> values) {
    return with(std::span<const std::string_view>(values.begin(), values.size()));
  }
  Metric& with(std::span<const std::string_view> values) {
    Child& child = find_or_add(values, [this]() -> std::unique_ptr<Child> {
      if constexpr (std::is_same_v<Metric, Histogram>) {
        return std::make_unique<Item>(bounds_);
      } else {
        return std::make_unique<Item>();
      }
    });
    return static_cast<Item&>(child).metric;
  }

  void write(Exposition& out) const override {
    if constexpr (std::is_same_v<Metric, Histogram>) {
      write_header(out, "histogram");
      for (const Child* child : children()) {
        out.histogram(name(), labels_of(*child),
                      static_cast<const Item*>(child)->metric.snapshot());
      }
    } else {
      write_header(out, "counter");
      for (const Child* child : children()) {
        out.sample(name(), labels_of(*child), static_cast<const Item*>(child)->metric.value());
      }
    }
  }

 private:
  struct Item : Child {
    template <class... Args>
    explicit Item(Args&&... args) : metric(std::forward<Args>(args)...) {}
    Metric metric;
  };
  const std::vector<double> bounds_;
};

using CounterFamily = Family<Counter>;
using HistogramFamily = Family<Histogram>;

// The families of one process, in the order they were made, and the
// collectors that write figures read at scrape time (a pool's queue, the
// process's memory).
class Registry {
 public:
  using Collect = std::function<void(Exposition&)>;

  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The family of that name, made on first use. Asking again for the same
  // name gives the same family; a name already used for another kind or
  // other labels is a fault (std::logic_error).
  CounterFamily& counter(std::string_view name, std::string_view help,
                         std::vector<std::string> label_names = {});
  HistogramFamily& histogram(std::string_view name, std::string_view help,
                             std::vector<std::string> label_names,
                             std::span<const double> bounds_seconds = duration_buckets());

  // A collector writes while it is registered: until the handle is
  // destroyed. It runs on the scraping thread and must not use the registry.
  class Collector {
   public:
    Collector() = default;
    Collector(Collector&& other) noexcept;
    Collector& operator=(Collector&& other) noexcept;
    ~Collector();

   private:
    friend class Registry;
    Collector(Registry* registry, std::uint64_t id) : registry_(registry), id_(id) {}
    Registry* registry_ = nullptr;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Collector add_collector(Collect collect);

  // Every family, then every collector's figures.
  std::string scrape() const;

 private:
  template <class F, class... Args>
  F& family(std::string_view name, std::vector<std::string>& label_names, Args&&... args);
  void remove_collector(std::uint64_t id);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<FamilyBase>> families_;
  std::vector<std::pair<std::uint64_t, Collect>> collectors_;
  std::uint64_t next_collector_ = 1;
};

// The process-wide registry every layer records into.
Registry& registry();

// The time since `start`, for a histogram.
inline std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

}  // namespace velt::metrics
