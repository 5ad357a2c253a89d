// The update role's table of clients when an attacker keeps it full: who gives way to a
// newcomer, and a real transfer that gets in and through while the table is held full.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "login_grant.h"
#include "message.h"
#include "os_clock.h"
#include "server_fixture.h"
#include "update_role.h"

namespace {

TEST(UpdateTable, UnprovenGiveWayFirstThenTheBusiestAddressLeastRecentlyHeard) {
  UpdateTable t;
  TablePlace p[9];
  // Clients 1..4 prove address 10, 5..6 address 20, 7 address 30; 8 and 9 prove nothing.
  const uint32_t proven_at[9] = {10, 10, 10, 10, 20, 20, 30, 0, 0};
  for (uint32_t i = 0; i < 9; i++) {
    table_insert(&t, &p[i], i + 1);
    if (proven_at[i]) table_prove(&t, &p[i], i + 1, proven_at[i]);
  }
  struct Step {
    const char* what;
    uint32_t touch;   // client heard from before the choice (0: none)
    uint32_t victim;  // the client that gives way, which then leaves (0: either of 4 and 5)
  };
  const Step steps[] = {
      {"the unproven, least recently heard first", 0, 8},
      {"a word moves one to the back of its list", 9, 9},
      {"then the busiest address, least recently heard first", 0, 1},
      {"heard again, a client stays longer", 2, 3},
      {"two addresses with two places: either", 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.touch) table_touch(&t, &p[s.touch - 1]);
    uint32_t v = table_victim(&t);
    if (s.victim) {
      EXPECT_EQ(s.victim, v);
    } else {
      EXPECT_TRUE(v == 4 || v == 5) << v;
    }
    ASSERT_GE(v, 1u);
    table_erase(&t, &p[v - 1]);
  }
  // Four places left on three addresses. A client that proves another address moves there.
  table_prove(&t, &p[6], 7, 40);
  EXPECT_EQ(0u, t.proven.count(30));
  EXPECT_EQ(1u, t.proven.count(40));
  EXPECT_EQ(t.proven.size(), t.loads.size());
  size_t places = 0;
  for (const auto& [address, list] : t.proven) places += list.size();
  EXPECT_EQ(4u, places);
  EXPECT_TRUE(t.unproven.empty());
}

class UpdateTableFullTest : public ::testing::Test {
 protected:
  ServerFixture f;
  const std::string FILE = pattern(600000, 21);
  void SetUp() override {
    ServerOptions o;
    o.limits.clients = 16;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"data/film.bin", FILE}}, o));
  }
  void TearDown() override { f.stop(); }
  const ReleaseEntry& film() {
    for (const ReleaseEntry& e : f.server.releases.current->release.entries)
      if (e.name == "data\\film.bin") return e;
    throw std::runtime_error("film");
  }
  // A client with a valid grant (as if it had logged in) at (address, port).
  TransferClient client(uint32_t address, uint16_t port) {
    uint32_t random = 0;
    RAND_bytes((unsigned char*)&random, sizeof random);
    TransferClient c;
    c.f = &f;
    c.client_id = grant_client_id(random | 1, os_time());
    c.key = transfer_key_of(f, c.client_id);
    c.address = address;
    c.port = port;
    return c;
  }
};

TEST_F(UpdateTableFullTest, AnHonestClientGetsInAndThroughWhileAttackersHoldTheTableFull) {
  struct Case {
    const char* name;
    bool attackers_prove;   // the attackers answer echoes from real addresses of theirs
    uint32_t addresses;     // how many addresses they have
  };
  const Case cases[] = {{"forged sources, nothing proven", false, 64}, {"proven from two addresses", true, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Twice as many attacking clients as places, each asking again and again.
    std::vector<TransferClient> attackers;
    for (uint32_t i = 0; i < 32; i++) {
      attackers.push_back(client(0x0a000000u + i % k.addresses, (uint16_t)(5000 + i)));
      attackers.back().answer_echoes = k.attackers_prove;
    }
    auto attack_round = [&]() {
      for (TransferClient& a : attackers) a.ask(film(), FILE);
    };
    attack_round();
    attack_round();
    ASSERT_EQ(16u, f.server.update.clients.size());
    // The honest client's first request finds the table full: an echo, no answer yet.
    TransferClient honest = client(0x0500007f, 7000);
    EXPECT_EQ(0u, honest.ask(film(), FILE));
    EXPECT_EQ(1u, honest.echoes);  // answered inside ask(): that proved its address
    ASSERT_EQ(1u, f.server.update.clients.count(honest.client_id));
    // Its next request starts the transfer, which ends while the attack goes on.
    ASSERT_NE(0u, honest.ask(film(), FILE));
    for (uint32_t ms = 0; ms < 5000 && !honest.ended; ms++) {
      if (ms % 100 == 0) {
        attack_round();
        ASSERT_EQ(1u, f.server.update.clients.count(honest.client_id)) << ms << " ms in";
      }
      f.sent.clear();
      server_pump(&f.server, f.now);
      honest.take(f.sent);
      if (ms % 200 == 199) honest.take(honest.send(honest.request()));
      f.now++;
    }
    EXPECT_TRUE(honest.ended);
    EXPECT_TRUE(honest.data == FILE);
    EXPECT_LE(f.server.update.clients.size(), 16u);
    EXPECT_GT(f.server.update.table.evicted, 0u);
    // The next case starts from an empty role.
    for (TransferClient& a : attackers) update_forget_client(&f.server, a.client_id, "gone", f.now);
    update_forget_client(&f.server, honest.client_id, "gone", f.now);
    ASSERT_TRUE(f.server.update.clients.empty());
  }
}

TEST_F(UpdateTableFullTest, AFullTableKeepsNothingForWhoProvesNothingAndEchoesNoMoreThanItGot) {
  for (uint32_t i = 0; i < 16; i++) client(0x0a000001, (uint16_t)(5000 + i)).ask(film(), FILE);
  ASSERT_EQ(16u, f.server.update.clients.size());
  // Newcomers from forged sources: one echo each, no larger than the request, and no place.
  for (uint32_t i = 0; i < 100; i++) {
    TransferClient c = client(0x0b000000u + i, 9000);
    c.answer_echoes = false;
    std::vector<uint8_t> body(film().identity, film().identity + 24);
    auto request = make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 1, c.client_id, DEFAULT_UPDATE_ID, body, c.key);
    auto got = c.send(request);
    ASSERT_EQ(1u, got.size());
    EXPECT_LE(got[0].bytes.size(), request.size());
    EXPECT_EQ(0u, f.server.update.clients.count(c.client_id));
    // An echo answer with a token made for another address proves nothing.
    auto echo = open_captured(got[0], c.key);
    ASSERT_FALSE(echo.empty());
    std::vector<uint8_t> echoed(echo.begin() + 16, echo.end());
    auto answer = make_sealed(FLAGS_SEALED_REPLY, KIND_CONTROL, TYPE_ECHO, 0, c.client_id, DEFAULT_UPDATE_ID, echoed,
                              c.key);
    EXPECT_TRUE(f.deliver(answer, c.address + 1, c.port).empty());
    EXPECT_EQ(0u, f.server.update.clients.count(c.client_id));
  }
  EXPECT_EQ(16u, f.server.update.clients.size());
  EXPECT_EQ(0u, f.server.update.table.evicted);
}

}  // namespace
