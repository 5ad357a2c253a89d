// The batch envelope on the datagram the server sends most: a full DataBlock (1792 data
// bytes, L = 1818, 1840 bytes sealed), in runs of 64 as a sending thread seals them, under
// each MD5 engine this processor runs. Bytes are counted as payload (the data bytes), the
// figure an operator compares with the link. BM_Seal/1818 in bench_envelope is the single
// form on the same datagram.
#include "cbc_batch.h"
#include "envelope_batch.h"
#include "md5_lanes.h"
#include "message.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int DATA = 1792;
constexpr int LENGTH = 26 + DATA;

struct Run {
  std::vector<SessionKey> keys;
  std::vector<std::vector<uint8_t>> plain, sealed;
};

Run make_run(int count) {
  Run r;
  for (int i = 0; i < count; i++) {
    SessionKey k;
    // Two transfers (two keys) share the run, as when a thread serves two clients.
    for (int b = 0; b < 16; b++) k.bytes[b] = (uint8_t)(b * 17 + (i % 2));
    r.keys.push_back(k);
    std::vector<uint8_t> m(LENGTH);
    build_header(m.data(), FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 101, 31);
    for (int b = HEADER_SIZE; b < LENGTH; b++) m[(size_t)b] = (uint8_t)(b * 13 + i);
    r.plain.push_back(m);
    r.sealed.emplace_back((size_t)sealed_size(LENGTH));
  }
  return r;
}

bool use_engine(benchmark::State& state, int engine) {
  if (md5_engine_select(engine) != 0) {
    state.SkipWithError((std::string(md5_engine_name(engine)) + " does not run here").c_str());
    return false;
  }
  state.SetLabel(std::string(md5_engine_name(engine)) + " md5, " + cbc_batch_engine() + " aes");
  return true;
}

void BM_SealBatch(benchmark::State& state) {
  const int count = (int)state.range(1);
  if (!use_engine(state, (int)state.range(0))) return;
  Run r = make_run(count);
  std::vector<SealJob> jobs((size_t)count);
  for (auto _ : state) {
    for (int i = 0; i < count; i++)
      jobs[(size_t)i] = SealJob{r.plain[(size_t)i].data(), LENGTH, &r.keys[(size_t)i], r.sealed[(size_t)i].data(), 0};
    benchmark::DoNotOptimize(seal_batch(jobs.data(), count));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * (int64_t)DATA);
}

void BM_OpenBatch(benchmark::State& state) {
  const int count = (int)state.range(1);
  if (!use_engine(state, (int)state.range(0))) return;
  Run r = make_run(count);
  for (int i = 0; i < count; i++) seal_message(r.plain[(size_t)i].data(), LENGTH, &r.keys[(size_t)i], r.sealed[(size_t)i].data());
  std::vector<std::vector<uint8_t>> received = r.sealed;
  std::vector<OpenJob> jobs((size_t)count);
  for (auto _ : state) {
    // Opening works in place, so each round starts from the sealed bytes again, as a
    // receiver starts from what arrived.
    for (int i = 0; i < count; i++) {
      memcpy(received[(size_t)i].data(), r.sealed[(size_t)i].data(), r.sealed[(size_t)i].size());
      jobs[(size_t)i] = OpenJob{received[(size_t)i].data(), (int)received[(size_t)i].size(), &r.keys[(size_t)i], 0};
    }
    if (open_batch(jobs.data(), count) != count) state.SkipWithError("a datagram did not open");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * (int64_t)DATA);
}

// The single form on the same datagram and the same payload count, for the ratio.
void BM_SealSingle(benchmark::State& state) {
  Run r = make_run(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(seal_message(r.plain[0].data(), LENGTH, &r.keys[0], r.sealed[0].data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)DATA);
}

// MD5 lanes alone over the file check's 64 KiB steps.
void BM_Md5Steps(benchmark::State& state) {
  const int engine = (int)state.range(0);
  if (!md5_engine_runs(engine)) {
    state.SkipWithError("engine does not run here");
    return;
  }
  state.SetLabel(md5_engine_name(engine));
  const int count = 16;
  std::vector<uint8_t> steps((size_t)count * 65536, 0x5A);
  uint8_t out[16 * 16];
  std::vector<Md5Job> jobs;
  for (int i = 0; i < count; i++) jobs.push_back(Md5Job{steps.data() + (size_t)i * 65536, 65536, out + 16 * i});
  for (auto _ : state) {
    md5_jobs_on(engine, jobs.data(), count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * count * (int64_t)65536);
}

void engines_and_runs(benchmark::internal::Benchmark* b) {
  for (int engine = 0; engine < MD5_ENGINES; engine++)
    for (int count : {16, 64}) b->Args({engine, count});
}

}  // namespace

BENCHMARK(BM_SealSingle);
BENCHMARK(BM_SealBatch)->Apply(engines_and_runs);
BENCHMARK(BM_OpenBatch)->Apply(engines_and_runs);
BENCHMARK(BM_Md5Steps)->DenseRange(0, MD5_ENGINES - 1);
