// What the figures of the admin endpoint cost: one counter bump on the hot path, from one
// thread and from several at once (each on its own shard), beside a single shared atomic,
// which is what the shards avoid; and formatting a whole /metrics page.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "metrics_snapshot.h"
#include "metrics_text.h"

namespace {

Metrics* shared_metrics() {
  static Metrics* m = new Metrics();
  return m;
}

std::atomic<uint64_t> one_counter{0};

void BM_metrics_add(benchmark::State& state) {
  Metrics* m = shared_metrics();
  for (auto _ : state) metrics_add(m, COUNT_SENT_BYTES, 1792);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_metrics_add)->Threads(1)->Threads(4)->Threads(8);

void BM_one_shared_atomic(benchmark::State& state) {
  for (auto _ : state) one_counter.fetch_add(1792, std::memory_order_relaxed);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_one_shared_atomic)->Threads(1)->Threads(4)->Threads(8);

void BM_metrics_exposition(benchmark::State& state) {
  MetricsSnapshot m;
  StatusRelease r;
  r.digest = "00112233445566778899aabbccddeeff";
  r.role = "current";
  m.releases = {r, r};
  std::string out;
  for (auto _ : state) {
    metrics_exposition(m, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * out.size()));
}
BENCHMARK(BM_metrics_exposition);

}  // namespace
