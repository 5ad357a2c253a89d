// Address proof: see address_proof.h.
#include "address_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "message.h"

namespace {

// MAC input: u32 client id | u32 address | u16 port | u32 tick | u32 transfer id
void token(const uint8_t key[32], uint32_t client_id, uint32_t address, uint16_t port,
           uint32_t tick, uint32_t transfer_id, uint8_t out[8]) {
  uint8_t input[18];
  store_u32(input, client_id);
  memcpy(input + 4, &address, 4);
  memcpy(input + 8, &port, 2);
  store_u32(input + 10, tick);
  store_u32(input + 14, transfer_id);
  uint8_t mac[32];
  unsigned int length = sizeof mac;
  HMAC(EVP_sha256(), key, 32, input, sizeof input, mac, &length);
  memcpy(out, mac, 8);
}

}  // namespace

bool proof_holds(const AddressProof* p, uint32_t address, uint16_t port) {
  return p->proven && p->address == address && p->port == port;
}

void proof_received(AddressProof* p, uint32_t address, uint16_t port, uint64_t bytes) {
  if (proof_holds(p, address, port)) return;
  if (p->candidate_address != address || p->candidate_port != port) {
    p->candidate_address = address;
    p->candidate_port = port;
    p->candidate_in = p->candidate_out = 0;
  }
  p->candidate_in += bytes;
}

bool proof_may_send(AddressProof* p, uint32_t address, uint16_t port, uint64_t bytes) {
  if (proof_holds(p, address, port)) return true;
  if (p->candidate_address != address || p->candidate_port != port) return false;
  if (p->candidate_out + bytes > PROOF_FACTOR * p->candidate_in) return false;
  p->candidate_out += bytes;
  return true;
}

void proof_accept(AddressProof* p, uint32_t address, uint16_t port) {
  p->address = address;
  p->port = port;
  p->proven = true;
  if (p->candidate_address == address && p->candidate_port == port) {
    p->candidate_address = 0;
    p->candidate_port = 0;
    p->candidate_in = p->candidate_out = 0;
  }
}

void proof_make_echo_body(const uint8_t key[32], uint32_t client_id, uint32_t address,
                          uint16_t port, uint32_t tick, uint32_t transfer_id,
                          uint8_t body[PROOF_ECHO_BODY]) {
  store_u32(body, tick);
  store_u32(body + 4, transfer_id);
  token(key, client_id, address, port, tick, transfer_id, body + 8);
}

int proof_check_echo_body(const uint8_t key[32], uint32_t client_id, uint32_t address,
                          uint16_t port, const uint8_t body[PROOF_ECHO_BODY], uint32_t now,
                          uint32_t* tick, uint32_t* transfer_id) {
  uint32_t t = load_u32(body), id = load_u32(body + 4);
  if ((uint32_t)(now - t) > PROOF_TOKEN_LIFE_MS) return -1;
  uint8_t expected[8];
  token(key, client_id, address, port, t, id, expected);
  if (CRYPTO_memcmp(expected, body + 8, 8) != 0) return -1;
  *tick = t;
  *transfer_id = id;
  return 0;
}
