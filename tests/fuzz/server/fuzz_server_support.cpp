// The server fuzz targets' world: see fuzz_server_support.h.
#include "fuzz_server_support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "md5_digest.h"
#include "message.h"
#include "release_builder.h"

namespace fs = std::filesystem;

namespace {

const uint32_t SOURCE_ADDRESS[FUZZ_SOURCES] = {0x0700007f, 0x0700007f, 0x0302010a, 0x0101a8c0};
const uint16_t SOURCE_PORT[FUZZ_SOURCES] = {0x3930, 0x3a30, 0x8813, 0x5000};

int collect_send(void* self, const uint8_t* data, int length, uint32_t address, uint16_t port) {
  FuzzServer* f = (FuzzServer*)self;
  f->sent.push_back(FuzzSent{std::vector<uint8_t>(data, data + length), address, port});
  return length;
}

// The first prime from a number made of a label's digest, with the top two bits set so
// that two of them make a 1024-bit modulus, and p - 1 prime to the exponent.
BIGNUM* prime_from(const char* label, BN_CTX* ctx) {
  uint8_t bytes[64];
  for (int i = 0; i < 4; i++) {
    std::string part = std::string(label) + (char)('0' + i);
    md5_digest(part.data(), part.size(), bytes + 16 * i);
  }
  bytes[0] |= 0xc0;
  bytes[63] |= 1;
  BIGNUM* p = BN_bin2bn(bytes, sizeof bytes, nullptr);
  while (BN_mod_word(p, 65537) == 1 || BN_check_prime(p, ctx, nullptr) != 1) BN_add_word(p, 2);
  return p;
}

// The harness's key pair, the same in every run: n = p q, e = 65537, and the private parts.
EVP_PKEY* make_key_pair() {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = prime_from("zelk fuzz p", ctx);
  BIGNUM* q = prime_from("zelk fuzz q", ctx);
  BIGNUM *n = BN_new(), *e = BN_new(), *d = BN_new(), *p1 = BN_new(), *q1 = BN_new(), *phi = BN_new();
  BIGNUM *dp = BN_new(), *dq = BN_new(), *qinv = BN_new();
  BN_set_word(e, 65537);
  BN_mul(n, p, q, ctx);
  BN_sub(p1, p, BN_value_one());
  BN_sub(q1, q, BN_value_one());
  BN_mul(phi, p1, q1, ctx);
  BN_mod_inverse(d, e, phi, ctx);
  BN_mod(dp, d, p1, ctx);
  BN_mod(dq, d, q1, ctx);
  BN_mod_inverse(qinv, q, p, ctx);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (!make || EVP_PKEY_fromdata_init(make) <= 0 || EVP_PKEY_fromdata(make, &key, EVP_PKEY_KEYPAIR, params) <= 0)
    abort();
  EVP_PKEY_CTX_free(make);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  for (BIGNUM* b : {p, q, n, e, d, p1, q1, phi, dp, dq, qinv}) BN_free(b);
  BN_CTX_free(ctx);
  return key;
}

struct World {
  std::string folder;
  Release release;
  EVP_PKEY* key = nullptr;
  std::map<std::string, uint32_t> answers;  // puzzle (challenge id, salt, target) -> answer
  World() {
    folder = (fs::temp_directory_path() / ("zelk-fuzz-server-" + std::to_string(std::random_device()()))).string();
    fs::create_directories(folder + "/data");
    std::ofstream(folder + "/zelk.exe", std::ios::binary) << "launcher";
    std::ofstream(folder + "/data/film.bin", std::ios::binary) << std::string(20000, 'f');
    std::ofstream(folder + "/data/tiny.txt", std::ios::binary) << "t";
    // Long enough for a stream to run many round trips (entry 3: it sorts last).
    std::ofstream(folder + "/data/zoom.bin", std::ios::binary) << std::string(4 << 20, 'z');
    ReleaseSummary summary;
    std::string error;
    if (release_build(folder, "fuzz", nullptr, &summary, &error) != 0 || release_load(&release, folder, &error) != 0)
      abort();
    key = make_key_pair();
  }
  ~World() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

World& world() {
  static World w;  // destroyed at exit, which removes this run's folder
  return w;
}

}  // namespace

EVP_PKEY* fuzz_key_pair() { return world().key; }
const Release& fuzz_release() { return world().release; }

void fuzz_server_start(FuzzServer* f, const UpdateLimits* limits) {
  World& w = world();
  ServerOptions o;
  if (limits) o.limits = *limits;
  o.release_folder = w.folder;
  memset(o.secret, 0x42, sizeof o.secret);
  o.update_servers = {UpdateServerInfo{DEFAULT_UPDATE_ID, 0x0100007f, 0x401f}};
  EVP_PKEY_up_ref(w.key);
  if (server_init(&f->server, o, w.release, w.key, ServerLink{collect_send, f}, nullptr) != 0) abort();
}

void fuzz_server_stop(FuzzServer* f) { server_release(&f->server); }

void fuzz_deliver(FuzzServer* f, const uint8_t* data, size_t n, int source) {
  int s = ((source % FUZZ_SOURCES) + FUZZ_SOURCES) % FUZZ_SOURCES;
  std::vector<uint8_t> copy(data, data + n);
  f->sent.clear();
  server_receive(&f->server, copy.data(), (int)n, SOURCE_ADDRESS[s], SOURCE_PORT[s], f->now);
  f->now += 7;
  server_pump(&f->server, f->now);
}

void fuzz_deliver_sealed(FuzzServer* f, uint16_t flags, uint16_t kind, uint16_t type, uint16_t seq,
                         uint32_t sender, uint32_t receiver, const uint8_t* body, size_t n,
                         const SessionKey& key, int source) {
  if (n > (size_t)ENVELOPE_MAX_PLAIN - HEADER_SIZE) n = (size_t)ENVELOPE_MAX_PLAIN - HEADER_SIZE;
  std::vector<uint8_t> plain(HEADER_SIZE + n);
  build_header(plain.data(), flags, kind, type, seq, sender, receiver);
  if (n) memcpy(&plain[HEADER_SIZE], body, n);
  std::vector<uint8_t> sealed((size_t)sealed_size((int)plain.size()));
  seal_message(plain.data(), (int)plain.size(), &key, sealed.data());
  fuzz_deliver(f, sealed.data(), sealed.size(), source);
}

int fuzz_take_puzzle(LoginClient* c, const uint8_t* m, size_t n) {
  if (n < 32 || header_kind(m) != KIND_LOGIN || header_type(m) != TYPE_PUZZLE_CHALLENGE) return -1;
  std::string puzzle((const char*)m + 16, 12);
  auto& answers = world().answers;
  auto known = answers.find(puzzle);
  if (known != answers.end()) {
    c->challenge_id = load_u32(m + 16);
    memcpy(c->salt_target, m + 20, 8);
    c->answer = known->second;
    return 0;
  }
  if (login_take_puzzle(c, m, n) != 0) return -1;
  if (answers.size() >= 4096) answers.clear();
  answers[puzzle] = c->answer;
  return 0;
}

namespace {

// The one answer of the expected kind among what the server sent, or nullptr.
const FuzzSent* only_answer(const FuzzServer* f) { return f->sent.size() == 1 ? &f->sent[0] : nullptr; }

}  // namespace

int fuzz_login(FuzzServer* f, LoginClient* c, int source) {
  for (int i = 0; i < 16; i++) c->client_key.bytes[i] = (uint8_t)(0xc0 + i + source);
  std::vector<uint8_t> m = login_hello();
  fuzz_deliver(f, m.data(), m.size(), source);
  const FuzzSent* a = only_answer(f);
  if (!a || fuzz_take_puzzle(c, a->bytes.data(), a->bytes.size()) != 0) return -1;
  m = login_puzzle_answer(*c);
  fuzz_deliver(f, m.data(), m.size(), source);
  if (!(a = only_answer(f)) || login_take_key_challenge(c, a->bytes.data(), a->bytes.size()) != 0) return -1;
  static const uint8_t RANDOM[64] = {};
  m = login_key_exchange(*c, world().key, RANDOM);
  fuzz_deliver(f, m.data(), m.size(), source);
  if (!(a = only_answer(f)) || login_take_result(c, a->bytes.data(), a->bytes.size()) != 0) return -1;
  m = login_confirm(*c);
  fuzz_deliver(f, m.data(), m.size(), source);
  if (!(a = only_answer(f)) || login_take_finished(*c, a->bytes.data(), a->bytes.size()) != 0) return -1;
  return 0;
}

int fuzz_connect(FuzzServer* f, const LoginClient& c, uint32_t update_id, SessionKey* key, int source) {
  uint8_t body[4];
  store_u32(body, update_id);
  fuzz_deliver_sealed(f, FLAG_SEALED, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, c.client_id, c.peer_id, body,
                      sizeof body, c.session_key, source);
  // ConnectAccept: 16 u8 0 | 17 u32 id | 21 u32 address | 25 u16 port | 27 u16 kind | 29 key (16)
  for (const FuzzSent& s : f->sent) {
    std::vector<uint8_t> d = s.bytes;
    int plain = open_message(d.data(), (int)d.size(), &c.session_key);
    if (plain >= 45 && header_kind(d.data()) == KIND_CONTROL && header_type(d.data()) == TYPE_CONNECT_ACCEPT) {
      memcpy(key->bytes, &d[29], 16);
      return 0;
    }
  }
  return -1;
}

void fuzz_default_max_len(int* argc, char*** argv) {
  for (int i = 1; i < *argc; i++) {
    if (strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  }
  // libFuzzer reads the flags after this hook returns; the new list lives for the process.
  static std::vector<char*> words;
  static char flag[] = "-max_len=65535";
  words.assign(*argv, *argv + *argc);
  words.push_back(flag);
  words.push_back(nullptr);
  *argc += 1;
  *argv = words.data();
}
