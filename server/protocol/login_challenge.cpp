// The keyed digests behind the stateless puzzle and key-challenge token: see login_challenge.h.
#include "login_challenge.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "message.h"

namespace {

constexpr uint32_t SLOT_MASK = (1u << (32 - LOGIN_SLOT_SHIFT)) - 1;

// HMAC-SHA256 of `n` bytes under the key set up once; the first `out_n` bytes of it.
// 0, or -1 when the digest failed (then nothing may be made or accepted).
int keyed_digest(ChallengeKey* key, const uint8_t* data, size_t n, uint8_t* out, size_t out_n) {
  uint8_t mac[32];
  size_t length = 0;
  if (!key->mac || EVP_MAC_init(key->mac, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(key->mac, data, n) != 1 || EVP_MAC_final(key->mac, mac, &length, sizeof mac) != 1 ||
      length != sizeof mac)
    return -1;
  memcpy(out, mac, out_n);
  return 0;
}

// The low bit of a challenge id or token carries the slot's, so a check needs one digest:
// the slot of `now` when the bits agree, else the one before.
uint32_t with_slot_bit(uint32_t value, uint32_t slot) {
  value = (value & ~1u) | (slot & 1u);
  return value > 1 ? value : value | 2u;  // never 0 (nor 1), as the client may treat 0 as none
}

uint32_t slot_of_bit(uint32_t value, uint32_t now) {
  uint32_t slot = login_slot(now);
  return (slot & 1u) == (value & 1u) ? slot : (slot - 1) & SLOT_MASK;
}

}  // namespace

int challenge_key_init(ChallengeKey* key, const uint8_t secret[32]) {
  challenge_key_release(key);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!hmac) return -1;
  key->mac = EVP_MAC_CTX_new(hmac);
  EVP_MAC_free(hmac);
  if (!key->mac) return -1;
  // The login's key is the secret's own HMAC under a label, so it differs from anything else
  // the group derives from the same secret.
  static const char LABEL[] = "zelk login challenge";
  uint8_t derived[32];
  size_t length = 0;
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  int ok = EVP_MAC_init(key->mac, secret, 32, params) == 1 &&
           EVP_MAC_update(key->mac, (const uint8_t*)LABEL, sizeof LABEL - 1) == 1 &&
           EVP_MAC_final(key->mac, derived, &length, sizeof derived) == 1 &&
           EVP_MAC_init(key->mac, derived, sizeof derived, params) == 1;
  OPENSSL_cleanse(derived, sizeof derived);
  if (!ok) {
    challenge_key_release(key);
    return -1;
  }
  return 0;
}

void challenge_key_release(ChallengeKey* key) {
  EVP_MAC_CTX_free(key->mac);
  key->mac = nullptr;
}

uint32_t login_slot(uint32_t now) { return (now >> LOGIN_SLOT_SHIFT) & SLOT_MASK; }

// Digest input of a puzzle: 'P' | u32 address | u16 port | u32 slot  (11 bytes)
int make_puzzle(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t slot,
                const uint8_t* fixed_target, Puzzle* out) {
  uint8_t input[11] = {'P'};
  memcpy(input + 1, &address, 4);
  memcpy(input + 5, &port, 2);
  store_u32(input + 7, slot);
  uint8_t digest[12];
  if (keyed_digest(key, input, sizeof input, digest, sizeof digest) != 0) return -1;
  out->challenge_id = with_slot_bit(load_u32(digest), slot);
  memcpy(out->salt_target, digest + 4, 8);
  if (fixed_target) memcpy(out->salt_target + 6, fixed_target, 2);
  return 0;
}

bool puzzle_is_ours(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t now,
                    const uint8_t* fixed_target, uint32_t challenge_id, const uint8_t salt_target[8]) {
  Puzzle expected;
  return make_puzzle(key, address, port, slot_of_bit(challenge_id, now), fixed_target, &expected) == 0 &&
         expected.challenge_id == challenge_id && memcmp(expected.salt_target, salt_target, 8) == 0;
}

// Digest input of a token: 'T' | u32 address | u16 port | u32 challenge id | u32 nonce |
// u32 slot  (19 bytes)
uint32_t make_token(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t challenge_id,
                    uint32_t nonce, uint32_t slot) {
  uint8_t input[19] = {'T'};
  memcpy(input + 1, &address, 4);
  memcpy(input + 5, &port, 2);
  store_u32(input + 7, challenge_id);
  store_u32(input + 11, nonce);
  store_u32(input + 15, slot);
  uint8_t digest[4];
  if (keyed_digest(key, input, sizeof input, digest, sizeof digest) != 0) return 0;
  return with_slot_bit(load_u32(digest), slot);
}

bool token_is_ours(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t challenge_id,
                   uint32_t nonce, uint32_t token, uint32_t now) {
  return token != 0 && make_token(key, address, port, challenge_id, nonce, slot_of_bit(token, now)) == token;
}
