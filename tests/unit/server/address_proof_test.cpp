// The address proof: three times what came in until an echo proves the address.
#include <gtest/gtest.h>

#include <cstdint>

#include "address_proof.h"

namespace {

TEST(AddressProof, ThreeTimesUntilProvenThenFree) {
  AddressProof p;
  const uint32_t a = 0x0100007f, b = 0x0200007f;
  const uint16_t port = 0x3930;
  EXPECT_FALSE(proof_may_send(&p, a, port, 1));  // nothing came from there
  proof_received(&p, a, port, 100);
  EXPECT_TRUE(proof_may_send(&p, a, port, 300));
  EXPECT_FALSE(proof_may_send(&p, a, port, 1));
  proof_received(&p, b, port, 100);  // another address: its own count
  EXPECT_FALSE(proof_may_send(&p, a, port, 1));
  EXPECT_TRUE(proof_may_send(&p, b, port, 300));
  uint8_t key[32] = {1};
  uint8_t body[PROOF_ECHO_BODY];
  proof_make_echo_body(key, 42, a, port, 5000, 9, body);
  uint32_t tick = 0, transfer = 0;
  EXPECT_EQ(0, proof_check_echo_body(key, 42, a, port, body, 5100, &tick, &transfer));
  EXPECT_EQ(5000u, tick);
  EXPECT_EQ(9u, transfer);
  // Not from another address, another client, too late, or changed.
  EXPECT_EQ(-1, proof_check_echo_body(key, 42, b, port, body, 5100, &tick, &transfer));
  EXPECT_EQ(-1, proof_check_echo_body(key, 43, a, port, body, 5100, &tick, &transfer));
  EXPECT_EQ(-1, proof_check_echo_body(key, 42, a, port, body, 5000 + PROOF_TOKEN_LIFE_MS + 1, &tick, &transfer));
  body[3] ^= 1;
  EXPECT_EQ(-1, proof_check_echo_body(key, 42, a, port, body, 5100, &tick, &transfer));
  proof_accept(&p, a, port);
  EXPECT_TRUE(proof_may_send(&p, a, port, 1 << 30));
}

}  // namespace
