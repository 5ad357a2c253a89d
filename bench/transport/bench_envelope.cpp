// The envelope against the raw OpenSSL work it cannot avoid, on the same bytes in the same
// run: two MD5s (digest and IV) and one AES-128-CBC pass, keyed afresh, per datagram.
// Sizes: a 2048-byte sealed datagram (L = 2030, a full DataBlock) and the largest sealed
// send (L = 4032, 4064 bytes sealed). The ratio envelope / raw is the envelope's overhead.
#include "envelope.h"
#include "message.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <vector>

namespace {

const SessionKey KEY{{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<uint8_t> plain(int length) {
  std::vector<uint8_t> m((size_t)length);
  build_header(m.data(), FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 101, 31);
  for (int i = HEADER_SIZE; i < length; ++i) m[(size_t)i] = (uint8_t)(i * 13);
  return m;
}

void BM_Seal(benchmark::State& state) {
  const int length = (int)state.range(0);
  std::vector<uint8_t> m = plain(length);
  std::vector<uint8_t> out((size_t)sealed_size(length));
  for (auto _ : state) {
    benchmark::DoNotOptimize(seal_message(m.data(), length, &KEY, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)out.size());
}

void BM_Open(benchmark::State& state) {
  const int length = (int)state.range(0);
  std::vector<uint8_t> m = plain(length);
  std::vector<uint8_t> sealed((size_t)sealed_size(length));
  seal_message(m.data(), length, &KEY, sealed.data());
  std::vector<uint8_t> datagram = sealed;
  for (auto _ : state) {
    // Opening works in place, so each round starts from the sealed bytes again; the copy
    // is part of what any receiver does when the datagram arrives.
    memcpy(datagram.data(), sealed.data(), sealed.size());
    benchmark::DoNotOptimize(open_message(datagram.data(), (int)datagram.size(), &KEY));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)sealed.size());
}

// The floor: MD5 over L + 18 bytes, MD5 over the 16-byte header, and one AES-128-CBC pass
// over E bytes keyed on a context that is kept (the key is still expanded every time).
void raw_work(benchmark::State& state, int encrypt) {
  const int length = (int)state.range(0);
  const int inner = (length + 17) / 16 * 16;
  std::vector<uint8_t> work((size_t)inner + 32, 0x5A);
  std::vector<uint8_t> out((size_t)inner + 16);
  std::vector<uint8_t> copy_source((size_t)inner + 16, 0x33);
  const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t digest[16], iv[16];
  for (auto _ : state) {
    if (!encrypt) memcpy(out.data(), copy_source.data(), copy_source.size());
    MD5(work.data(), (size_t)length + 18, digest);
    MD5(work.data(), 16, iv);
    EVP_CipherInit_ex2(ctx, cipher, KEY.bytes, iv, encrypt, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, work.data() + 16, inner);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free((EVP_CIPHER*)cipher);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)(inner + 16));
}

// For comparison only: the same work written the obvious way, with a cipher lookup and a
// new context on every call and the EVP digest interface for both MD5s.
void BM_NaiveSealWork(benchmark::State& state) {
  const int length = (int)state.range(0);
  const int inner = (length + 17) / 16 * 16;
  std::vector<uint8_t> work((size_t)inner + 32, 0x5A);
  std::vector<uint8_t> out((size_t)inner + 16);
  uint8_t digest[16], iv[16];
  for (auto _ : state) {
    EVP_Digest(work.data(), (size_t)length + 18, digest, nullptr, EVP_md5(), nullptr);
    EVP_Digest(work.data(), 16, iv, nullptr, EVP_md5(), nullptr);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, KEY.bytes, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, work.data() + 16, inner);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawSealWork(benchmark::State& state) { raw_work(state, 1); }
void BM_RawOpenWork(benchmark::State& state) { raw_work(state, 0); }

} // namespace

BENCHMARK(BM_Seal)->Arg(2030)->Arg(4032);
BENCHMARK(BM_RawSealWork)->Arg(2030)->Arg(4032);
BENCHMARK(BM_Open)->Arg(2030)->Arg(4032);
BENCHMARK(BM_RawOpenWork)->Arg(2030)->Arg(4032);
BENCHMARK(BM_NaiveSealWork)->Arg(2030)->Arg(4032);
