// digest_file beside a raw MD5 of the same bytes (the pauses it owes the user's disk are
// left out here and counted apart by bench/update/update_bench.py), and the login's puzzle
// on the client's side beside the server's check of the key exchange.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "file_digest.h"
#include "md5_digest.h"
#include "puzzle.h"

namespace {

struct SampleFile {
  std::string path;
  std::vector<uint8_t> bytes;
  explicit SampleFile(size_t size) {
    path = (std::filesystem::temp_directory_path() / ("zelk-bench-digest-" + std::to_string(size))).string();
    bytes.resize(size);
    std::mt19937_64 g(1);
    for (size_t i = 0; i + 8 <= size; i += 8) {
      uint64_t v = g();
      memcpy(&bytes[i], &v, 8);
    }
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)size);
  }
  ~SampleFile() { std::filesystem::remove(path); }
};

void BM_digest_file_no_pause(benchmark::State& state) {
  SampleFile f((size_t)state.range(0));
  static uint8_t digests[MAX_CHUNK_DIGESTS][16];
  for (auto _ : state) benchmark::DoNotOptimize(digest_file_paced(f.path.c_str(), (int64_t)f.bytes.size(), digests, 0));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
  int32_t chunk = chunk_size_for(state.range(0));
  state.counters["mandated_pause_ms"] = (double)((state.range(0) - 1) / chunk + 1) * DIGEST_PAUSE_MS;
}
BENCHMARK(BM_digest_file_no_pause)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_raw_md5(benchmark::State& state) {
  SampleFile f((size_t)state.range(0));
  uint8_t out[16];
  // One buffer for every iteration: what is timed is the read and the hash, not the
  // allocation and first touch of 64 MiB.
  std::vector<uint8_t> all((size_t)state.range(0));
  for (auto _ : state) {
    // Read and hash once, as a plain checksum tool would.
    std::ifstream in(f.path, std::ios::binary);
    in.read((char*)all.data(), (std::streamsize)all.size());
    md5_digest(all.data(), all.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_raw_md5)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_solve_puzzle(benchmark::State& state) {
  uint32_t challenge = 1;
  long digests = 0;
  for (auto _ : state) {
    uint8_t salt_target[8] = {1, 2, 3, 4, 5, 6, (uint8_t)challenge, (uint8_t)(challenge >> 8)};
    uint32_t answer = 0;
    benchmark::DoNotOptimize(solve_puzzle(challenge++, salt_target, 1u << 20, &answer));
    digests += answer + 1;
  }
  state.counters["digests_per_puzzle"] = (double)digests / (double)state.iterations();
}
BENCHMARK(BM_solve_puzzle)->Unit(benchmark::kMillisecond);

void BM_server_key_block_decrypt(benchmark::State& state) {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  uint8_t block[128] = {0x10}, cipher[128], plain[128];
  size_t n = sizeof cipher;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  EVP_PKEY_encrypt(ctx, cipher, &n, block, sizeof block);
  EVP_PKEY_CTX_free(ctx);
  for (auto _ : state) {
    EVP_PKEY_CTX* d = EVP_PKEY_CTX_new(key, nullptr);
    size_t m = sizeof plain;
    EVP_PKEY_decrypt_init(d);
    EVP_PKEY_CTX_set_rsa_padding(d, RSA_NO_PADDING);
    benchmark::DoNotOptimize(EVP_PKEY_decrypt(d, plain, &m, cipher, sizeof cipher));
    EVP_PKEY_CTX_free(d);
  }
  EVP_PKEY_free(key);
}
BENCHMARK(BM_server_key_block_decrypt)->Unit(benchmark::kMicrosecond);

}  // namespace
