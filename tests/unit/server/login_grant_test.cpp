// Login grants: the period a client id carries, its expiry, the keys bound to the login.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "login_grant.h"

namespace {

TEST(LoginGrant, ExpiresAfterItsPeriodsAndBindsTheLogin) {
  const int64_t wall = 1798761600;
  uint8_t secret[32] = {7};
  uint32_t id = grant_client_id(0x12345678, wall);
  SessionKey granted;
  ASSERT_EQ(0, derive_transfer_key(secret, 1, id, wall, &granted));
  // Whether the key the login was granted still opens: later the id either has no grant
  // or (its period bits having come round) names another login with another key. A clock
  // a period ahead of the login server's still knows it.
  struct Case {
    int64_t later_s;
    bool works;
  } cases[] = {{0, true},           {4 * 3600, true},   {12 * 3600 - 1, true}, {12 * 3600, false},
               {13 * 3600, false},  {28 * 3600, false}, {31 * 3600, false},    {-4 * 3600, true},
               {-8 * 3600, false}};
  for (const Case& c : cases) {
    SessionKey key;
    bool works = derive_transfer_key(secret, 1, id, wall + c.later_s, &key) == 0 &&
                 memcmp(key.bytes, granted.bytes, 16) == 0;
    EXPECT_EQ(c.works, works) << c.later_s;
  }
  // The key depends on the login, its period, the update server and the secret.
  SessionKey a, b, other_id, other_server, other_secret, next_period;
  derive_transfer_key(secret, 1, id, wall, &a);
  derive_transfer_key(secret, 1, id, wall + 60, &b);
  derive_transfer_key(secret, 1, id ^ 1, wall, &other_id);
  derive_transfer_key(secret, 2, id, wall, &other_server);
  uint8_t secret2[32] = {8};
  derive_transfer_key(secret2, 1, id, wall, &other_secret);
  uint32_t later_id = grant_client_id(0x12345678, wall + 4 * 3600);
  derive_transfer_key(secret, 1, later_id, wall + 4 * 3600, &next_period);
  EXPECT_EQ(0, memcmp(a.bytes, b.bytes, 16));
  for (const SessionKey* k : {&other_id, &other_server, &other_secret, &next_period})
    EXPECT_NE(0, memcmp(a.bytes, k->bytes, 16));
  // An id issued 32 hours earlier with the same bits is not that login's grant.
  EXPECT_NE(id, later_id);
}

}  // namespace
