// The engine choice, the lane set-up shared by the vector engines, and the OpenSSL engine.
#include "md5_lanes.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>

#include "md5_lane_set.h"

alignas(64) const uint8_t MD5_IDLE_BLOCK[64] = {};

namespace {

const EVP_MD* md5_algorithm() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

void md5_one(const Md5Job& job) {
  unsigned int n = 0;
  // A failure means the crypto library itself is broken; an all-zero digest then fails
  // every comparison, which is the safe outcome.
  if (EVP_Digest(job.data, job.length, job.out, &n, md5_algorithm(), nullptr) != 1 || n != 16)
    memset(job.out, 0, 16);
}

bool processor_has(int engine) {
#if ZELK_MD5_VECTOR
  __builtin_cpu_init();
  if (engine == MD5_ENGINE_AVX2) return __builtin_cpu_supports("avx2");
  if (engine == MD5_ENGINE_AVX512) return __builtin_cpu_supports("avx512f");
#endif
  return engine == MD5_ENGINE_OPENSSL;
}

int widest_engine() {
  if (processor_has(MD5_ENGINE_AVX512)) return MD5_ENGINE_AVX512;
  if (processor_has(MD5_ENGINE_AVX2)) return MD5_ENGINE_AVX2;
  return MD5_ENGINE_OPENSSL;
}

std::atomic<int> chosen{-1};

// One group of at most the engine's lane count.
void run_group(int engine, const Md5Job* jobs, int count) {
  Md5LaneSet set;
  md5_lane_set_fill(&set, jobs, count);
  uint32_t state[4][MD5_LANES_MAX];
  if (engine == MD5_ENGINE_AVX512)
    md5_lanes_run_avx512(&set, state);
  else
    md5_lanes_run_avx2(&set, state);
  for (int lane = 0; lane < count; lane++) {
    uint8_t* out = jobs[lane].out;
    for (int word = 0; word < 4; word++) {
      const uint32_t v = state[word][lane];
      for (int k = 0; k < 4; k++) out[4 * word + k] = (uint8_t)(v >> (8 * k));
    }
  }
}

}  // namespace

void md5_lane_set_fill(Md5LaneSet* set, const Md5Job* jobs, int count) {
  set->lanes = count;
  set->most = 0;
  for (int lane = 0; lane < count; lane++) {
    const size_t length = jobs[lane].length;
    const size_t rest = length % 64;
    const uint8_t* data = (const uint8_t*)jobs[lane].data;
    uint8_t* tail = set->tail[lane];
    // The padding: 0x80, zeros, then the message length in bits (little-endian) in the last
    // 8 bytes of the tail's one or two blocks.
    const int tail_blocks = rest + 9 <= 64 ? 1 : 2;
    memset(tail, 0, 128);
    if (rest) memcpy(tail, data + (length - rest), rest);
    tail[rest] = 0x80;
    const uint64_t bits = (uint64_t)length * 8;
    for (int k = 0; k < 8; k++) tail[64 * tail_blocks - 8 + k] = (uint8_t)(bits >> (8 * k));
    set->data[lane] = data;
    set->whole[lane] = length / 64;
    set->blocks[lane] = length / 64 + (uint64_t)tail_blocks;
    if (set->blocks[lane] > set->most) set->most = set->blocks[lane];
  }
}

int md5_engine_lanes(int engine) {
  // AVX2 runs two groups of 8 interleaved (md5_lanes_avx2.cpp).
  if (engine == MD5_ENGINE_AVX512 || engine == MD5_ENGINE_AVX2) return 16;
  return 1;
}

bool md5_engine_runs(int engine) {
  if (engine < 0 || engine >= MD5_ENGINES) return false;
  static const bool runs[MD5_ENGINES] = {true, processor_has(MD5_ENGINE_AVX2),
                                         processor_has(MD5_ENGINE_AVX512)};
  return runs[engine];
}

const char* md5_engine_name(int engine) {
  if (engine == MD5_ENGINE_AVX512) return "avx512";
  if (engine == MD5_ENGINE_AVX2) return "avx2";
  return "openssl";
}

int md5_engine_current() {
  int engine = chosen.load(std::memory_order_relaxed);
  if (engine < 0) {
    engine = widest_engine();
    int unset = -1;
    // A selection made meanwhile by another thread wins over the default.
    if (!chosen.compare_exchange_strong(unset, engine)) engine = unset;
  }
  return engine;
}

int md5_engine_select(int engine) {
  if (!md5_engine_runs(engine)) return -1;
  chosen.store(engine);
  return 0;
}

int md5_jobs_on(int engine, Md5Job* jobs, int count) {
  if (!md5_engine_runs(engine) || count < 0 || (count > 0 && !jobs)) return -1;
  if (engine == MD5_ENGINE_OPENSSL) {
    for (int i = 0; i < count; i++) md5_one(jobs[i]);
    return 0;
  }
  const int lanes = md5_engine_lanes(engine);
  for (int at = 0; at < count; at += lanes)
    run_group(engine, jobs + at, count - at < lanes ? count - at : lanes);
  return 0;
}

void md5_jobs(Md5Job* jobs, int count) {
  if (count == 1) {
    md5_one(jobs[0]);
    return;
  }
  md5_jobs_on(md5_engine_current(), jobs, count);
}
