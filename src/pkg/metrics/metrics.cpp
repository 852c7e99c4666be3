/*
 * Holds the recording side and the reading side of the metrics. Counter::add and
 * Histogram::observe write to the calling thread's shard with relaxed atomic adds, and value() and
 * snapshot() sum the shards when read. Registry::scrape walks the families under the registry
 * lock. Each family sorts its children by label values and hands their figures to Exposition,
 * which appends them as lines to one string; the collectors append theirs after that. find_or_add
 * looks children up without a lock and takes the family lock only to add one, growing the table by
 * publishing a doubled copy.
 */
#include "pkg/metrics/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace velt::metrics {

// Shards are handed out in turn on a thread's first call and kept in a thread_local, so a thread
// always hits the same shard. For example, the ninth thread to call gets 8 % 8 = 0 and shares
// shard 0 with the first.
size_t this_thread_shard() {
  static std::atomic<size_t> next{0};
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

// The relaxed loads give no single instant: adds that land while the sum runs may or may not be
// counted.
std::uint64_t Counter::value() const {
  std::uint64_t sum = 0;
  for (const Cell& cell : cells_) sum += cell.value.load(std::memory_order_relaxed);
  return sum;
}

// --- Histogram

Histogram::Histogram(std::span<const double> bounds_seconds)
    : bounds_(bounds_seconds.begin(), bounds_seconds.end()) {
  // Once the bounds are known to be sorted, adjacent_find catches equal neighbours, so {0.1, 0.1}
  // is rejected as not strictly ascending.
  if (bounds_.size() > kMaxBounds || !std::is_sorted(bounds_.begin(), bounds_.end()) ||
      std::adjacent_find(bounds_.begin(), bounds_.end()) != bounds_.end()) {
    throw std::invalid_argument("histogram bounds: at most 20, strictly ascending");
  }
  bound_count_ = bounds_.size();
  for (size_t i = 0; i < bound_count_; ++i) {
    // Bounds become whole nanoseconds once, so that observe compares integers only: 0.0005 s
    // becomes 500000.
    bounds_ns_[i] = static_cast<std::int64_t>(std::llround(bounds_[i] * 1e9));
  }
}

void Histogram::observe(std::chrono::nanoseconds duration) {
  // A negative duration counts as zero and lands in the first bucket.
  const std::int64_t ns = std::max<std::int64_t>(0, duration.count());
  // The loop stops at the first bound the value does not exceed, so a value equal to a bound
  // counts in that bound's bucket, as "le" requires. With bounds {0.0005, 0.001}, 1 ms goes to
  // bucket 1 and 2 ms goes to bucket 2, the +Inf bucket.
  size_t bucket = 0;
  while (bucket < bound_count_ && ns > bounds_ns_[bucket]) ++bucket;
  Shard& shard = shards_[this_thread_shard()];
  shard.counts[bucket].fetch_add(1, std::memory_order_relaxed);
  shard.sum_nanoseconds.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot out;
  out.bounds = bounds_;
  out.cumulative.assign(bound_count_ + 1, 0);
  std::uint64_t sum_ns = 0;
  for (const Shard& shard : shards_) {
    for (size_t i = 0; i <= bound_count_; ++i) {
      out.cumulative[i] += shard.counts[i].load(std::memory_order_relaxed);
    }
    sum_ns += shard.sum_nanoseconds.load(std::memory_order_relaxed);
  }
  // The per-shard counts are not cumulative. This prefix sum makes them so: {2, 3, 1} becomes {2,
  // 5, 6}, and the last entry is the total count.
  for (size_t i = 1; i < out.cumulative.size(); ++i) out.cumulative[i] += out.cumulative[i - 1];
  out.sum_seconds = static_cast<double>(sum_ns) / 1e9;
  return out;
}

std::span<const double> duration_buckets() {
  // These are 15 bounds, within kMaxBounds, so a family built with them passes the constructor's
  // check.
  static constexpr double kBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                       0.25,   0.5,   1,      2.5,   5,    10,    30};
  return kBounds;
}

// --- Exposition

namespace {

// Label values escape backslash, double quote and line feed; help texts
// only backslash and line feed.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// NaN and infinities are spelled as the text format expects, and anything else uses to_chars'
// shortest round-trip form. If to_chars fails, nothing is appended.
void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc() ? end : buffer);
  }
}

// A bucket's bound in plain decimals ("0.0005", never "5e-04"), as
// dashboards and queries spell their "le".
std::string bound_text(double bound) {
  char buffer[64];
  // The fixed format keeps small bounds out of exponent form: 0.0005 is written "0.0005". If
  // to_chars fails, the result is empty.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, bound, std::chars_format::fixed);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

void Exposition::family(std::string_view name, std::string_view help, std::string_view type) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  append_escaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

// Writes the name, then any labels as {a="x",le="0.5"} with values escaped, ending in a space so
// the caller appends the value. With no labels it writes just the name and the space.
void Exposition::start(std::string_view name, std::span<const Label> labels, const Label* extra) {
  text_ += name;
  if (labels.empty() && extra == nullptr) {
    text_ += ' ';
    return;
  }
  char separator = '{';
  auto add = [&](const Label& label) {
    text_ += separator;
    separator = ',';
    text_ += label.name;
    text_ += "=\"";
    append_escaped(text_, label.value, true);
    text_ += '"';
  };
  for (const Label& label : labels) add(label);
  if (extra != nullptr) add(*extra);
  text_ += "} ";
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  sample(name, std::span<const Label>(labels.begin(), labels.size()), value);
}

void Exposition::sample(std::string_view name, std::span<const Label> labels, double value) {
  start(name, labels, nullptr);
  append_number(text_, value);
  text_ += '\n';
}

void Exposition::sample(std::string_view name, std::span<const Label> labels, std::uint64_t value) {
  start(name, labels, nullptr);
  text_ += std::to_string(value);
  text_ += '\n';
}

// Writes one _bucket line per cumulative entry, and the entry past the last bound is labelled
// "+Inf". The _count line reuses that last entry, so count and +Inf always agree.
void Exposition::histogram(std::string_view name, std::span<const Label> labels,
                           const Histogram::Snapshot& snapshot) {
  const std::string bucket = std::string(name) + "_bucket";
  for (size_t i = 0; i < snapshot.cumulative.size(); ++i) {
    const std::string le =
        i < snapshot.bounds.size() ? bound_text(snapshot.bounds[i]) : std::string("+Inf");
    const Label extra{"le", le};
    start(bucket, labels, &extra);
    text_ += std::to_string(snapshot.cumulative[i]);
    text_ += '\n';
  }
  sample(std::string(name) + "_sum", labels, snapshot.sum_seconds);
  sample(std::string(name) + "_count", labels, snapshot.cumulative.back());
}

// --- Families

namespace {

constexpr size_t kFirstCapacity = 16;

// This is FNV-1a over each value's bytes. The 0xff mixed in after every value keeps the split
// between values from being lost.
std::uint64_t hash_values(std::span<const std::string_view> values) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (const std::string_view value : values) {
    for (const char c : value) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    h ^= 0xff;  // no byte of a UTF-8 text: "a","bc" and "ab","c" differ
    h *= 1099511628211ull;
  }
  return h;
}

bool same_values(const std::vector<std::string>& held, std::span<const std::string_view> values) {
  if (held.size() != values.size()) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (held[i] != values[i]) return false;
  }
  return true;
}

}  // namespace

FamilyBase::FamilyBase(std::string name, std::string help, std::vector<std::string> label_names)
    : name_(std::move(name)), help_(std::move(help)), label_names_(std::move(label_names)) {
  tables_.push_back(std::make_unique<Table>(kFirstCapacity));
  table_.store(tables_.back().get(), std::memory_order_release);
}

FamilyBase::~FamilyBase() = default;

// Linear probing from hash & mask up to the first empty slot. It ends because find_or_add keeps
// every table at most half full.
FamilyBase::Child* FamilyBase::find(const Table& table, std::uint64_t hash,
                                    std::span<const std::string_view> values) const {
  const size_t mask = table.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Child* child = table.slots[i].load(std::memory_order_acquire);
    if (child == nullptr) return nullptr;
    if (child->hash == hash && same_values(child->values, values)) return child;
  }
}

// Runs only under mu_ or on a table not yet published, so no two writers probe the same table at
// once.
void FamilyBase::place(Table& table, Child* child) {
  const size_t mask = table.slots.size() - 1;
  size_t i = child->hash & mask;
  while (table.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
  // Published whole: a reader that sees the pointer sees the child.
  table.slots[i].store(child, std::memory_order_release);
}

// The first lookup takes no lock. The second, under mu_, is needed because another thread may have
// added the same values between the two.
FamilyBase::Child& FamilyBase::find_or_add(std::span<const std::string_view> values,
                                           const std::function<std::unique_ptr<Child>()>& make) {
  if (values.size() != label_names_.size()) {
    throw std::logic_error("metric " + name_ + ": " + std::to_string(values.size()) +
                           " label values for " + std::to_string(label_names_.size()) + " labels");
  }
  const std::uint64_t hash = hash_values(values);
  if (Child* found = find(*table_.load(std::memory_order_acquire), hash, values)) return *found;
  std::lock_guard lock(mu_);
  Table* table = table_.load(std::memory_order_relaxed);
  if (Child* found = find(*table, hash, values)) return *found;
  std::unique_ptr<Child> child = make();
  child->hash = hash;
  child->values.assign(values.begin(), values.end());
  Child* added = child.get();
  owned_.push_back(std::move(child));
  // At most half full, so that a search always ends at an empty slot soon.
  if (owned_.size() * 2 > table->slots.size()) {
    auto bigger = std::make_unique<Table>(table->slots.size() * 2);
    for (const auto& held : owned_) place(*bigger, held.get());
    tables_.push_back(std::move(bigger));
    table_.store(tables_.back().get(), std::memory_order_release);
  } else {
    place(*table, added);
  }
  return *added;
}

// Pointers are copied under the lock and sorted after it. Children are never removed, so the
// pointers stay valid.
std::vector<const FamilyBase::Child*> FamilyBase::children() const {
  std::vector<const Child*> all;
  {
    std::lock_guard lock(mu_);
    all.reserve(owned_.size());
    for (const auto& child : owned_) all.push_back(child.get());
  }
  std::sort(all.begin(), all.end(),
            [](const Child* a, const Child* b) { return a->values < b->values; });
  return all;
}

void FamilyBase::write_header(Exposition& out, std::string_view type) const {
  out.family(name_, help_, type);
}

// The views point into label_names_ and the child's values, which live as long as the family does.
std::vector<Label> FamilyBase::labels_of(const Child& child) const {
  std::vector<Label> labels;
  labels.reserve(label_names_.size());
  for (size_t i = 0; i < label_names_.size(); ++i) {
    labels.push_back(Label{label_names_[i], child.values[i]});
  }
  return labels;
}

// --- Registry

Registry::Registry() = default;
Registry::~Registry() = default;

template <class F, class... Args>
F& Registry::family(std::string_view name, std::vector<std::string>& label_names, Args&&... args) {
  std::lock_guard lock(mu_);
  for (const auto& existing : families_) {
    if (existing->name() != name) continue;
    auto* same_kind = dynamic_cast<F*>(existing.get());
    if (same_kind == nullptr || existing->label_names() != label_names) {
      throw std::logic_error("metric " + std::string(name) + " made twice in different shapes");
    }
    return *same_kind;
  }
  auto made = std::make_unique<F>(std::string(name), std::forward<Args>(args)...);
  F& out = *made;
  families_.push_back(std::move(made));
  return out;
}

CounterFamily& Registry::counter(std::string_view name, std::string_view help,
                                 std::vector<std::string> label_names) {
  return family<CounterFamily>(name, label_names, std::string(help), label_names);
}

HistogramFamily& Registry::histogram(std::string_view name, std::string_view help,
                                     std::vector<std::string> label_names,
                                     std::span<const double> bounds_seconds) {
  return family<HistogramFamily>(name, label_names, std::string(help), label_names, bounds_seconds);
}

// Ids count up from 1 and are never reused, so a handle removes only its own entry.
Registry::Collector Registry::add_collector(Collect collect) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_collector_++;
  collectors_.emplace_back(id, std::move(collect));
  return Collector(this, id);
}

void Registry::remove_collector(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(collectors_, [id](const auto& entry) { return entry.first == id; });
}

// Clearing the source's registry_ leaves exactly one handle that will remove the collector.
Registry::Collector::Collector(Collector&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(other.id_) {}

// The collector this handle held is removed before it takes over the other's.
Registry::Collector& Registry::Collector::operator=(Collector&& other) noexcept {
  if (this != &other) {
    if (registry_ != nullptr) registry_->remove_collector(id_);
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

Registry::Collector::~Collector() {
  if (registry_ != nullptr) registry_->remove_collector(id_);
}

// mu_ stays held through every family and every collector. A collector that called back into the
// registry would try to take this same mutex again on the scraping thread.
std::string Registry::scrape() const {
  Exposition out;
  // The lock keeps a collector from going away while it writes; a family's
  // own lock is taken inside it.
  std::lock_guard lock(mu_);
  for (const auto& family : families_) family->write(out);
  for (const auto& [id, collect] : collectors_) collect(out);
  return out.text();
}

Registry& registry() {
  // Never deleted, so layers may record until the process ends.
  static auto* made = new Registry();  // recorded into until the process ends
  return *made;
}

}  // namespace velt::metrics
