// The client's half of the login for tests and tools: see login_client.h.
#include "login_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "md5_digest.h"
#include "message.h"
#include "zelk_settings.h"

namespace {

bool is_login_message(const uint8_t* m, size_t n, uint16_t type, size_t length) {
  return n >= length && header_kind(m) == KIND_LOGIN && header_type(m) == type;
}

std::vector<uint8_t> login_message(uint16_t type, size_t length, uint32_t sender, uint32_t receiver) {
  std::vector<uint8_t> m(length);
  build_header(m.data(), FLAG_ENTRY, KIND_LOGIN, type, 0, sender, receiver);
  return m;
}

}  // namespace

std::vector<uint8_t> login_probe(const uint8_t digest[16]) {
  std::vector<uint8_t> m = login_message(TYPE_PROBE_REQUEST, PROBE_REQUEST_LENGTH, 0, 101);
  store_u32(&m[16], 1);
  memcpy(&m[20], digest, 16);
  return m;
}

std::vector<uint8_t> login_hello() {
  std::vector<uint8_t> m = login_message(TYPE_LOGIN_HELLO, LOGIN_HELLO_LENGTH, 0, 101);
  memcpy(&m[16], zelk_settings::LOGIN_PHRASE, 87);
  return m;
}

int login_take_puzzle(LoginClient* c, const uint8_t* m, size_t n) {
  if (!is_login_message(m, n, TYPE_PUZZLE_CHALLENGE, 32)) return -1;
  c->challenge_id = load_u32(m + 16);
  memcpy(c->salt_target, m + 20, 8);
  uint8_t input[14], digest[16];
  store_u32(input, c->challenge_id);
  memcpy(input + 4, c->salt_target, 6);
  for (uint32_t i = 0; i < (1u << 20); i++) {
    store_u32(input + 10, i);
    md5_digest(input, sizeof input, digest);
    if (digest[0] == c->salt_target[6] && digest[1] == c->salt_target[7]) {
      c->answer = i;
      return 0;
    }
  }
  return -1;
}

std::vector<uint8_t> login_puzzle_answer(const LoginClient& c) {
  std::vector<uint8_t> m = login_message(TYPE_PUZZLE_ANSWER, PUZZLE_ANSWER_LENGTH, 0, c.receiver_id);
  store_u32(&m[16], c.challenge_id);
  memcpy(&m[20], c.salt_target, 8);
  store_u32(&m[28], c.answer);
  store_u32(&m[32], c.nonce);
  return m;
}

int login_take_key_challenge(LoginClient* c, const uint8_t* m, size_t n) {
  if (!is_login_message(m, n, TYPE_KEY_CHALLENGE, 28) || load_u32(m + 24) != c->nonce) return -1;
  c->server_token = load_u32(m + 20);
  return 0;
}

std::vector<uint8_t> login_key_exchange(const LoginClient& c, EVP_PKEY* public_key, const uint8_t* random) {
  uint8_t block[128] = {};
  store_u32(block, 10000);  // the first byte 0x10 keeps the number below any 1024-bit modulus
  store_u32(block + 4, 26);
  store_u32(block + 8, c.nonce);
  store_u32(block + 12, c.login_tag);
  memcpy(block + 32, c.client_key.bytes, 16);
  md5_digest(block, 48, block + 48);
  if (random) memcpy(block + 64, random, 64);
  else RAND_bytes(block + 64, 64);
  std::vector<uint8_t> m = login_message(TYPE_KEY_EXCHANGE, KEY_EXCHANGE_LENGTH, 0, c.receiver_id);
  store_u32(&m[16], c.challenge_id);
  store_u32(&m[20], c.server_token);
  store_u32(&m[24], 10000);
  store_u32(&m[28], 26);
  store_u32(&m[32], c.nonce);
  store_u32(&m[36], c.login_tag);
  size_t out = 128;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(public_key, nullptr);
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
            EVP_PKEY_encrypt(ctx, &m[56], &out, block, 128) > 0 && out == 128;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) m.clear();
  return m;
}

int login_take_result(LoginClient* c, const uint8_t* m, size_t n) {
  if (!is_login_message(m, n, TYPE_LOGIN_RESULT, 16)) return -1;
  std::vector<uint8_t> d(m, m + n);
  if (open_message(d.data(), (int)d.size(), &c->client_key) != 48) return -1;
  c->client_id = load_u32(&d[24]);
  c->login_tag = load_u32(&d[28]);
  memcpy(c->session_key.bytes, &d[32], 16);
  c->peer_id = header_sender(d.data());
  return 0;
}

std::vector<uint8_t> login_confirm(const LoginClient& c) {
  std::vector<uint8_t> m = login_message(TYPE_LOGIN_CONFIRM, LOGIN_CONFIRM_LENGTH, c.client_id, c.peer_id);
  store_u32(&m[16], 1);
  store_u32(&m[28], c.server_token);
  store_u32(&m[32], c.nonce);
  uint8_t proof_input[28];
  store_u32(proof_input, c.server_token);
  store_u32(proof_input + 4, c.client_id);
  store_u32(proof_input + 8, c.nonce);
  memcpy(proof_input + 12, c.session_key.bytes, 16);
  md5_digest(proof_input, sizeof proof_input, &m[36]);
  memcpy(&m[52], zelk_settings::LOGIN_PHRASE, 87);
  return m;
}

int login_take_finished(const LoginClient& c, const uint8_t* m, size_t n) {
  if (!is_login_message(m, n, TYPE_LOGIN_FINISHED, 16)) return -1;
  std::vector<uint8_t> d(m, m + n);
  int plain = open_message(d.data(), (int)d.size(), &c.session_key);
  if (plain < LOGIN_FINISHED_MIN_LENGTH || memcmp(&d[16], zelk_settings::FINISH_MARKER, 14) != 0 ||
      header_receiver(d.data()) != c.client_id)
    return -1;
  return 0;
}

EVP_PKEY* login_public_key_from_der(const uint8_t* der, size_t n) {
  const unsigned char* p = der;
  return d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, (long)n);
}
