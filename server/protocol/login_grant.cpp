// Login grants: see login_grant.h.
#include "login_grant.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "message.h"

namespace {

constexpr int PERIOD_SHIFT = 32 - GRANT_PERIOD_BITS;
constexpr int64_t PERIOD_MODULUS = 1 << GRANT_PERIOD_BITS;

int64_t period_at(int64_t wall) { return wall >= 0 ? wall / GRANT_PERIOD_S : -1 - (-1 - wall) / GRANT_PERIOD_S; }

void hmac_sha256(const uint8_t* key, int key_length, const uint8_t* input, size_t length, uint8_t out[32]) {
  unsigned int out_length = 32;
  HMAC(EVP_sha256(), key, key_length, input, length, out, &out_length);
}

}  // namespace

uint32_t grant_client_id(uint32_t random, int64_t wall) {
  uint32_t period_bits = (uint32_t)(period_at(wall) & (PERIOD_MODULUS - 1));
  return period_bits << PERIOD_SHIFT | (random & ((1u << PERIOD_SHIFT) - 1));
}

int grant_period(uint32_t client_id, int64_t wall, int64_t* period) {
  int64_t now = period_at(wall);
  int64_t age = (now - (int64_t)(client_id >> PERIOD_SHIFT)) & (PERIOD_MODULUS - 1);
  if (age == PERIOD_MODULUS - 1) age = -1;
  if (age > GRANT_LIFETIME_PERIODS) return -1;
  *period = now - age;
  return 0;
}

// input: "zelk-login" (10) | u32 client id | i64 period
void grant_login_secret(const uint8_t secret[32], uint32_t client_id, int64_t period,
                        uint8_t login_secret[32]) {
  uint8_t input[22] = {'z', 'e', 'l', 'k', '-', 'l', 'o', 'g', 'i', 'n'};
  store_u32(input + 10, client_id);
  store_u32(input + 14, (uint32_t)(uint64_t)period);
  store_u32(input + 18, (uint32_t)((uint64_t)period >> 32));
  hmac_sha256(secret, 32, input, sizeof input, login_secret);
}

// input: "zelk-xfer" (9) | u32 update id; keyed with the login's secret
int derive_transfer_key(const uint8_t secret[32], uint32_t update_id, uint32_t client_id,
                        int64_t wall, SessionKey* key) {
  int64_t period = 0;
  if (grant_period(client_id, wall, &period) != 0) {
    memset(key->bytes, 0, sizeof key->bytes);
    return -1;
  }
  uint8_t login_secret[32], mac[32];
  grant_login_secret(secret, client_id, period, login_secret);
  uint8_t input[13] = {'z', 'e', 'l', 'k', '-', 'x', 'f', 'e', 'r'};
  store_u32(input + 9, update_id);
  hmac_sha256(login_secret, 32, input, sizeof input, mac);
  memcpy(key->bytes, mac, 16);
  OPENSSL_cleanse(login_secret, sizeof login_secret);
  OPENSSL_cleanse(mac, sizeof mac);
  return 0;
}
