// MD5 (RFC 1321) over many independent messages at once. One message's MD5 is a chain of
// dependent steps that no processor runs in parallel, but the 32-bit words of 8 (AVX2) or
// 16 (AVX-512) messages fit one vector register, so a vector unit runs them through the
// same steps in about the time of one; each engine takes 16 messages at a time. The digests are exactly
// OpenSSL's, which also serves as the one-message engine and the fallback.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MD5_LANES_MAX = 16;

enum Md5Engine { MD5_ENGINE_OPENSSL = 0, MD5_ENGINE_AVX2 = 1, MD5_ENGINE_AVX512 = 2 };
constexpr int MD5_ENGINES = 3;

// One message to digest: `length` bytes at `data`; the 16-byte digest goes to `out`, which
// may lie inside another job's message only if that job does not read it (the digests are
// written once every message of a group has been read).
struct Md5Job {
  const void* data;
  size_t length;
  uint8_t* out;
};

// Messages an engine runs side by side (1 for OpenSSL, 16 for either vector engine).
int md5_engine_lanes(int engine);
// Whether the engine is built in and this processor (and its system) can run it.
bool md5_engine_runs(int engine);
// A short name for reports: "openssl", "avx2", "avx512".
const char* md5_engine_name(int engine);

// The engine md5_jobs uses: the widest that runs here unless md5_engine_select chose
// another. Chosen once, on first use, from the processor's features.
int md5_engine_current();
// Makes md5_jobs use `engine` from now on, for every thread (benchmarks and tests compare
// the engines on one machine). 0, or -1 when it cannot run here (nothing changes).
int md5_engine_select(int engine);

// Digests every job with the current engine. A lone job goes through OpenSSL, which is
// faster for one message than a vector engine with one lane busy.
void md5_jobs(Md5Job* jobs, int count);
// Digests every job with `engine`, whatever the count. 0, or -1 when the engine cannot
// run here (nothing is written).
int md5_jobs_on(int engine, Md5Job* jobs, int count);
