// What one datagram of each login flood costs the server, from server_receive to the answer
// it hands to the link: a hello from a new source, a key exchange with a forged token, a
// replayed key exchange of a decided login, a probe. The private-key step that none of them
// reaches is BM_server_key_block_decrypt of bench/update/bench_identity.cpp.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "message.h"
#include "server.h"
#include "zelk_settings.h"

namespace {

int drop_send(void*, const uint8_t*, int length, uint32_t, uint16_t) { return length; }

struct BenchServer {
  Server server;
  BenchServer() {
    ServerOptions o;
    memset(o.secret, 7, sizeof o.secret);
    server_init(&server, o, Release{}, EVP_RSA_gen(1024), ServerLink{drop_send, nullptr}, nullptr);
  }
  ~BenchServer() { server_release(&server); }
};

std::vector<uint8_t> login_message(uint16_t type, size_t length) {
  std::vector<uint8_t> m(length);
  build_header(m.data(), FLAG_ENTRY, KIND_LOGIN, type, 0, 0, DEFAULT_LOGIN_ID);
  return m;
}

std::vector<uint8_t> key_exchange(uint32_t challenge_id, uint32_t token, uint32_t nonce) {
  std::vector<uint8_t> m = login_message(TYPE_KEY_EXCHANGE, KEY_EXCHANGE_LENGTH);
  store_u32(&m[16], challenge_id);
  store_u32(&m[20], token);
  store_u32(&m[24], 10000);
  store_u32(&m[28], 26);
  store_u32(&m[32], nonce);
  return m;
}

// Every datagram from another source, as a flood with forged sources comes.
void from_new_sources(benchmark::State& state, const std::vector<uint8_t>& m) {
  BenchServer b;
  uint32_t source = 0;
  for (auto _ : state) {
    std::vector<uint8_t> copy = m;
    server_receive(&b.server, copy.data(), (int)copy.size(), ++source, 0x3930, 1000);
  }
}

void BM_hello_from_new_sources(benchmark::State& state) {
  std::vector<uint8_t> m = login_message(TYPE_LOGIN_HELLO, LOGIN_HELLO_LENGTH);
  memcpy(&m[16], zelk_settings::LOGIN_PHRASE, 87);
  from_new_sources(state, m);
}
BENCHMARK(BM_hello_from_new_sources);

void BM_key_exchange_with_forged_token(benchmark::State& state) {
  from_new_sources(state, key_exchange(77, 1234, 99));
}
BENCHMARK(BM_key_exchange_with_forged_token);

void BM_replayed_key_exchange(benchmark::State& state) {
  BenchServer b;
  LoginRecord r{};
  r.address = 0x0500007f;
  r.port = 0x3930;
  r.challenge_id = 77;
  r.nonce = 99;
  r.server_token = 1234;
  r.client_id = 5;
  r.created = r.last_answer = 1000;
  login_insert(&b.server.guard.logins, r);
  std::vector<uint8_t> m = key_exchange(77, 1234, 99);
  for (auto _ : state) {
    std::vector<uint8_t> copy = m;
    server_receive(&b.server, copy.data(), (int)copy.size(), r.address, r.port, 1001);
  }
}
BENCHMARK(BM_replayed_key_exchange);

void BM_probe_from_new_sources(benchmark::State& state) {
  std::vector<uint8_t> m = login_message(TYPE_PROBE_REQUEST, PROBE_REQUEST_LENGTH);
  store_u32(&m[16], 1);
  from_new_sources(state, m);
}
BENCHMARK(BM_probe_from_new_sources);

}  // namespace
