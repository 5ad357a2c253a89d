// Sharded counters and histograms, bumped by any thread without a lock.
#include "metrics.h"

const char* const DROP_REASON_NAMES[DROP_REASONS] = {
    "short", "fault", "wrong_form", "unknown_session", "bad_seal", "not_served", "login_refused", "update_refused",
};

const HistogramKind HISTOGRAM_KINDS[METRIC_HISTOGRAMS] = {
    {"zelk_transfer_delivery_rate_bytes_per_second",
     "Delivery rate the rate controller measured, per live transfer, sampled each second.",
     1,
     {100000, 300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000, 3000000000}},
    {"zelk_transfer_round_trip_seconds",
     "Smoothed round trip the rate controller measured, per live transfer, sampled each second.",
     1000,
     {1, 2, 5, 10, 20, 50, 100, 200, 500, 2000}},
};

namespace {

std::atomic<int> next_shard{0};

MetricShard& own_shard(Metrics* m) {
  thread_local int shard = next_shard.fetch_add(1, std::memory_order_relaxed) % METRIC_SHARDS;
  return m->shards[shard];
}

uint64_t total(const Metrics* m, int index) {
  uint64_t sum = 0;
  for (const MetricShard& s : m->shards) sum += s.values[index].load(std::memory_order_relaxed);
  return sum;
}

int histogram_base(MetricHistogram h) { return METRIC_COUNTERS + (int)h * HISTOGRAM_SLOTS; }

}  // namespace

void metrics_add(Metrics* m, MetricCounter counter, uint64_t n) {
  if (m) own_shard(m).values[counter].fetch_add(n, std::memory_order_relaxed);
}

void metrics_drop(Metrics* m, DropReason reason) {
  metrics_add(m, (MetricCounter)(COUNT_DROPPED_FIRST + reason));
}

void metrics_observe(Metrics* m, MetricHistogram h, uint64_t value) {
  if (!m) return;
  const HistogramKind& kind = HISTOGRAM_KINDS[h];
  int bucket = 0;
  while (bucket < HISTOGRAM_BOUNDS && value > kind.bounds[bucket]) bucket++;
  MetricShard& shard = own_shard(m);
  int base = histogram_base(h);
  shard.values[base + bucket].fetch_add(1, std::memory_order_relaxed);
  shard.values[base + HISTOGRAM_BOUNDS + 1].fetch_add(value, std::memory_order_relaxed);
}

uint64_t metrics_counter(const Metrics* m, MetricCounter counter) { return total(m, counter); }

void metrics_histogram(const Metrics* m, MetricHistogram h, HistogramSnapshot* out) {
  int base = histogram_base(h);
  uint64_t running = 0;
  for (int b = 0; b <= HISTOGRAM_BOUNDS; b++) {
    running += total(m, base + b);
    out->cumulative[b] = running;
  }
  out->sum = total(m, base + HISTOGRAM_BOUNDS + 1);
}
