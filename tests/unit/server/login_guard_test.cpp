// The login role under attack, in virtual time: stateless puzzles and tokens, key exchanges
// answered once and then from their record, the private-key budgets, and the bounded
// tables behind them.
#include <gtest/gtest.h>

#include <cstring>

#include "login_table.h"
#include "message.h"
#include "rsa_budget.h"
#include "server_fixture.h"

namespace {

class LoginGuardTest : public ::testing::Test {
 protected:
  ServerFixture f;
  void SetUp() override { ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}}, ServerOptions())); }
  void TearDown() override { f.stop(); }

  // Hello, puzzle and its answer, key challenge: the client is ready for its key exchange.
  void reach_key_exchange(LoginClient* c, uint32_t address = CLIENT_ADDRESS, uint16_t port = CLIENT_PORT) {
    for (int i = 0; i < 16; i++) c->client_key.bytes[i] = (uint8_t)(0x30 + i);
    auto reply = f.deliver(login_hello(), address, port);
    ASSERT_EQ(1u, reply.size());
    ASSERT_EQ(0, login_take_puzzle(c, reply[0].bytes.data(), reply[0].bytes.size()));
    reply = f.deliver(login_puzzle_answer(*c), address, port);
    ASSERT_EQ(1u, reply.size());
    ASSERT_EQ(0, login_take_key_challenge(c, reply[0].bytes.data(), reply[0].bytes.size()));
  }

  std::vector<Captured> key_exchange(const LoginClient& c, uint32_t address = CLIENT_ADDRESS,
                                     uint16_t port = CLIENT_PORT) {
    return f.deliver(login_key_exchange(c, f.key_pair, nullptr), address, port);
  }

  const GuardCounts& counts() { return f.server.guard.counts; }
};

TEST_F(LoginGuardTest, HelloFloodFromManyAddressesLeavesNothingBehind) {
  for (uint32_t i = 0; i < 20000; i++) {
    auto reply = f.deliver(login_hello(), 0x0a000000u + i, (uint16_t)(1024 + i));
    ASSERT_EQ(1u, reply.size());
    ASSERT_EQ(32u, reply[0].bytes.size());  // less than the 103 bytes that asked for it
  }
  EXPECT_TRUE(f.server.guard.logins.records.empty());
  EXPECT_TRUE(f.server.guard.rsa_by_address.buckets.empty());
  LoginClient c;
  EXPECT_EQ(0, client_login(&f, &c));
}

TEST_F(LoginGuardTest, PuzzleBelongsToItsAddressPortAndSlot) {
  auto first = f.deliver(login_hello());
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(0u, load_u32(&first[0].bytes[28]));  // the echo of a client without a nonce
  EXPECT_EQ(first[0].bytes, f.deliver(login_hello())[0].bytes);
  EXPECT_NE(first[0].bytes, f.deliver(login_hello(), CLIENT_ADDRESS, CLIENT_PORT + 1)[0].bytes);
  EXPECT_NE(first[0].bytes, f.deliver(login_hello(), CLIENT_ADDRESS + 1, CLIENT_PORT)[0].bytes);

  LoginClient c;
  ASSERT_EQ(0, login_take_puzzle(&c, first[0].bytes.data(), first[0].bytes.size()));
  std::vector<uint8_t> answer = login_puzzle_answer(c);
  // Solved, but sent from elsewhere: not this source's puzzle.
  EXPECT_TRUE(f.deliver(answer, CLIENT_ADDRESS, CLIENT_PORT + 1).empty());
  EXPECT_TRUE(f.deliver(answer, CLIENT_ADDRESS + 1, CLIENT_PORT).empty());
  // Good in its own slot and the next one, whatever the tick within them.
  struct Case {
    uint32_t later;
    bool answered;
  } cases[] = {{0, true}, {LOGIN_SLOT_MS - 1, true}, {LOGIN_SLOT_MS, true},
               {2 * LOGIN_SLOT_MS - 1 - (f.now % LOGIN_SLOT_MS), true},
               {2 * LOGIN_SLOT_MS - (f.now % LOGIN_SLOT_MS), false}, {5 * LOGIN_SLOT_MS, false}};
  uint32_t start = f.now;
  for (const Case& k : cases) {
    f.now = start + k.later;
    EXPECT_EQ(k.answered ? 1u : 0u, f.deliver(answer).size()) << "after " << k.later << " ms";
  }
}

TEST_F(LoginGuardTest, PuzzleMadeBeforeTheTickCounterWrapsHoldsAfterIt) {
  f.now = 0xffffffffu - 1000;
  auto challenge = f.deliver(login_hello());
  LoginClient c;
  ASSERT_EQ(0, login_take_puzzle(&c, challenge[0].bytes.data(), challenge[0].bytes.size()));
  f.now = 3000;
  auto reply = f.deliver(login_puzzle_answer(c));
  ASSERT_EQ(1u, reply.size());
  ASSERT_EQ(0, login_take_key_challenge(&c, reply[0].bytes.data(), reply[0].bytes.size()));
  f.now = 9000;
  EXPECT_EQ(1u, key_exchange(c).size());
}

TEST_F(LoginGuardTest, WrongAnswersAndForeignTokensCostNoPrivateKeyWork) {
  LoginClient c;
  reach_key_exchange(&c);
  LoginClient forged = c;
  forged.server_token ^= 0x100;
  EXPECT_TRUE(key_exchange(forged).empty());
  forged = c;
  forged.nonce += 1;  // a token is bound to the nonce it was given for
  EXPECT_TRUE(key_exchange(forged).empty());
  EXPECT_TRUE(key_exchange(c, CLIENT_ADDRESS + 1).empty());
  EXPECT_TRUE(key_exchange(c, CLIENT_ADDRESS, CLIENT_PORT + 1).empty());
  f.now += LOGIN_PROOF_LIFETIME_MS + 1;
  EXPECT_TRUE(key_exchange(c).empty());
  EXPECT_EQ(0u, counts().private_key_operations);
  EXPECT_TRUE(f.server.guard.logins.records.empty());
}

TEST_F(LoginGuardTest, RepeatedKeyExchangeIsAnsweredFromTheFirstWithoutPrivateKeyWork) {
  LoginClient c;
  reach_key_exchange(&c);
  auto first = key_exchange(c);
  ASSERT_EQ(1u, first.size());
  LoginClient decided = c;
  ASSERT_EQ(0, login_take_result(&decided, first[0].bytes.data(), first[0].bytes.size()));
  // The client's resends carry new random bytes; replays carry the same ones. Within
  // REPEAT_ANSWER_MS neither is answered, after it each gets the first result again.
  std::vector<uint8_t> replay = login_key_exchange(c, f.key_pair, nullptr);
  f.now += 10;
  EXPECT_TRUE(f.deliver(replay).empty());
  EXPECT_TRUE(key_exchange(c).empty());
  for (int round = 0; round < 3; round++) {
    f.now += REPEAT_ANSWER_MS;
    auto again = round == 1 ? f.deliver(replay) : key_exchange(c);
    ASSERT_EQ(1u, again.size());
    LoginClient repeat = c;
    ASSERT_EQ(0, login_take_result(&repeat, again[0].bytes.data(), again[0].bytes.size()));
    EXPECT_EQ(decided.client_id, repeat.client_id);
    EXPECT_EQ(decided.login_tag, repeat.login_tag);
    EXPECT_EQ(0, memcmp(decided.session_key.bytes, repeat.session_key.bytes, 16));
  }
  EXPECT_EQ(1u, counts().private_key_operations);
  EXPECT_EQ(3u, counts().repeats_answered);
  EXPECT_EQ(2u, counts().repeats_dropped);
  // The login still completes with what was decided first.
  auto finished = f.deliver(login_confirm(decided));
  ASSERT_EQ(1u, finished.size());
  EXPECT_EQ(0, login_take_finished(decided, finished[0].bytes.data(), finished[0].bytes.size()));
  EXPECT_EQ(1u, f.server.clients.count(decided.client_id));
}

TEST_F(LoginGuardTest, LateKeyChallengeFromTheNextSlotStillLeadsToTheLogin) {
  // The client resent its puzzle answer across a slot's end and took the second token
  // after its first key exchange had been decided: the repeat and the confirm carry the
  // second token.
  f.now = LOGIN_SLOT_MS - 200;
  LoginClient c;
  reach_key_exchange(&c);
  uint32_t first_token = c.server_token;
  ASSERT_EQ(1u, key_exchange(c).size());
  f.now = LOGIN_SLOT_MS + 400;
  auto reply = f.deliver(login_puzzle_answer(c));
  ASSERT_EQ(1u, reply.size());
  ASSERT_EQ(0, login_take_key_challenge(&c, reply[0].bytes.data(), reply[0].bytes.size()));
  ASSERT_NE(first_token, c.server_token);
  auto result = key_exchange(c);
  ASSERT_EQ(1u, result.size());
  ASSERT_EQ(0, login_take_result(&c, result[0].bytes.data(), result[0].bytes.size()));
  auto finished = f.deliver(login_confirm(c));
  ASSERT_EQ(1u, finished.size());
  EXPECT_EQ(0, login_take_finished(c, finished[0].bytes.data(), finished[0].bytes.size()));
  EXPECT_EQ(1u, counts().private_key_operations);
  // A token that was never made for this login is still refused.
  f.now += REPEAT_ANSWER_MS;
  LoginClient forged = c;
  forged.server_token ^= 0x10;
  EXPECT_TRUE(f.deliver(login_confirm(forged)).empty());
}

TEST_F(LoginGuardTest, OnePuzzleBuysOneLogin) {
  LoginClient c;
  reach_key_exchange(&c);
  ASSERT_EQ(1u, key_exchange(c).size());
  // The same solved puzzle with another nonce gets a token, but no second login.
  LoginClient again = c;
  again.nonce = c.nonce + 1;
  auto reply = f.deliver(login_puzzle_answer(again));
  ASSERT_EQ(1u, reply.size());
  ASSERT_EQ(0, login_take_key_challenge(&again, reply[0].bytes.data(), reply[0].bytes.size()));
  f.now += REPEAT_ANSWER_MS;
  EXPECT_TRUE(key_exchange(again).empty());
  EXPECT_EQ(1u, counts().private_key_operations);
  EXPECT_EQ(1u, counts().puzzles_spent);
}

TEST_F(LoginGuardTest, ALoginFromTheSameAddressAndPortWithinTheSlotSucceedsAgain) {
  // Behind a NAT that keeps the outside port, a client that starts again soon meets the
  // same puzzle; with a new nonce it gets a new login, once the first is confirmed.
  LoginClient first;
  first.nonce = 0x1111;
  ASSERT_EQ(0, client_login(&f, &first));
  std::vector<uint8_t> first_exchange = login_key_exchange(first, f.key_pair, nullptr);
  f.now += 2000;
  LoginClient second;
  second.nonce = 0x2222;
  ASSERT_EQ(0, client_login(&f, &second));
  EXPECT_EQ(first.challenge_id, second.challenge_id);  // the same puzzle
  EXPECT_NE(first.client_id, second.client_id);
  EXPECT_EQ(1u, f.server.clients.count(first.client_id));
  EXPECT_EQ(1u, f.server.clients.count(second.client_id));
  EXPECT_EQ(2u, counts().private_key_operations);
  // A replay of either key exchange still buys nothing: the first login's answer again, no
  // private-key step, no third client.
  f.now += REPEAT_ANSWER_MS;
  auto again = f.deliver(first_exchange);
  ASSERT_EQ(1u, again.size());
  LoginClient replayed = first;
  ASSERT_EQ(0, login_take_result(&replayed, again[0].bytes.data(), again[0].bytes.size()));
  EXPECT_EQ(first.client_id, replayed.client_id);
  EXPECT_EQ(2u, counts().private_key_operations);
  EXPECT_EQ(2u, f.server.clients.size());
}

TEST_F(LoginGuardTest, APuzzleBuysItsLoginsOneAtATimeAndNoMoreThanItsShare) {
  struct Step {
    uint32_t after_ms;  // since the step before
    bool confirm;       // the client finishes its login
    bool logs_in;       // its key exchange gets a LoginResult
  };
  // An unconfirmed login holds the puzzle until its client has given up on it (15 s); after
  // LOGINS_PER_PUZZLE logins the puzzle is spent. All within one puzzle's life.
  const Step steps[] = {{0, false, true}, {1000, true, false}, {LOGIN_ABANDONED_MS, true, true},
                        {100, true, true}, {100, true, true},  {100, true, false}};
  static_assert(LOGINS_PER_PUZZLE == 4, "the table counts four logins");
  f.now = 100;
  uint32_t challenge = 0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    SCOPED_TRACE(i);
    f.now += steps[i].after_ms;
    LoginClient c;
    c.nonce = 0x5000 + (uint32_t)i;
    reach_key_exchange(&c);
    if (challenge) {
      EXPECT_EQ(challenge, c.challenge_id);
    }
    challenge = c.challenge_id;
    auto result = key_exchange(c);
    ASSERT_EQ(steps[i].logs_in ? 1u : 0u, result.size());
    if (!result.empty() && steps[i].confirm) {
      ASSERT_EQ(0, login_take_result(&c, result[0].bytes.data(), result[0].bytes.size()));
      ASSERT_EQ(1u, f.deliver(login_confirm(c)).size());
    }
  }
  EXPECT_EQ(4u, counts().private_key_operations);
  EXPECT_EQ(2u, counts().puzzles_spent);
}

TEST_F(LoginGuardTest, KeyBlockThatDoesNotHoldSpendsThePuzzle) {
  LoginClient c;
  reach_key_exchange(&c);
  std::vector<uint8_t> garbage = login_key_exchange(c, f.key_pair, nullptr);
  garbage[100] ^= 0x40;  // the block decrypts to something whose digest does not hold
  EXPECT_TRUE(f.deliver(garbage).empty());
  f.now += REPEAT_ANSWER_MS;
  EXPECT_TRUE(key_exchange(c).empty());
  EXPECT_TRUE(f.deliver(garbage).empty());
  EXPECT_EQ(1u, counts().private_key_operations);
  EXPECT_EQ(2u, counts().puzzles_spent);
}

TEST_F(LoginGuardTest, RepeatedConfirmIsAnsweredAtMostOncePerInterval) {
  LoginClient c;
  ASSERT_EQ(0, client_login(&f, &c));
  std::vector<uint8_t> confirm = login_confirm(c);
  EXPECT_TRUE(f.deliver(confirm).empty());
  f.now += REPEAT_ANSWER_MS;
  EXPECT_EQ(1u, f.deliver(confirm).size());
  EXPECT_EQ(1u, f.server.clients.size());
  // A confirm with a wrong proof, or naming another login, is dropped.
  f.now += REPEAT_ANSWER_MS;
  confirm[40] ^= 1;
  EXPECT_TRUE(f.deliver(confirm).empty());
  LoginClient other = c;
  other.client_id ^= 1;
  EXPECT_TRUE(f.deliver(login_confirm(other)).empty());
}

TEST_F(LoginGuardTest, AddressSpendsItsBudgetThenWaitsForIt) {
  // Every login from one address (other ports) costs one private-key operation; after the
  // burst the address gets RSA_PER_ADDRESS_RATE a second. Another address is not held up.
  int answered = 0;
  for (int i = 0; i < (int)RSA_PER_ADDRESS_BURST + 3; i++) {
    LoginClient c;
    reach_key_exchange(&c, CLIENT_ADDRESS, (uint16_t)(2000 + i));
    answered += (int)key_exchange(c, CLIENT_ADDRESS, (uint16_t)(2000 + i)).size();
  }
  EXPECT_EQ((int)RSA_PER_ADDRESS_BURST, answered);
  EXPECT_EQ(3u, counts().over_address_budget);
  LoginClient late;
  reach_key_exchange(&late, CLIENT_ADDRESS, 3000);
  EXPECT_TRUE(key_exchange(late, CLIENT_ADDRESS, 3000).empty());
  f.now += (uint32_t)(1000 / RSA_PER_ADDRESS_RATE);
  EXPECT_EQ(1u, key_exchange(late, CLIENT_ADDRESS, 3000).size());
  LoginClient elsewhere;
  EXPECT_EQ(0, client_login(&f, &elsewhere, CLIENT_ADDRESS + 1, 3000));
}

TEST_F(LoginGuardTest, ProcessBudgetIsSharedByEveryServerThatPointsAtIt) {
  RsaBudget shared;
  f.server.guard.rsa_total = &shared;
  for (int i = 0; i < (int)RSA_TOTAL_BURST; i++) ASSERT_TRUE(rsa_budget_take(&shared, f.now));
  LoginClient c;
  reach_key_exchange(&c);
  EXPECT_TRUE(key_exchange(c).empty());
  EXPECT_EQ(1u, counts().over_total_budget);
  // The refused work did not cost the address its own token.
  EXPECT_NEAR(RSA_PER_ADDRESS_BURST, f.server.guard.rsa_by_address.buckets[CLIENT_ADDRESS].tokens, 1e-9);
  f.now += 1;  // RSA_TOTAL_RATE per second: two tokens a millisecond
  EXPECT_EQ(1u, key_exchange(c).size());
}

TEST(TokenBucket, RefillsWithTimeUpToItsBurstAndNeverFromAnEarlierTick) {
  TokenBucket b{2, 1000};
  EXPECT_TRUE(bucket_take(&b, 10, 2, 1000));
  EXPECT_TRUE(bucket_take(&b, 10, 2, 1000));
  EXPECT_FALSE(bucket_take(&b, 10, 2, 1000));
  EXPECT_FALSE(bucket_take(&b, 10, 2, 990));   // another thread's older tick
  EXPECT_FALSE(bucket_take(&b, 10, 2, 1099));  // 0.99 of a token
  EXPECT_TRUE(bucket_take(&b, 10, 2, 1100));
  EXPECT_TRUE(bucket_take(&b, 10, 2, 1000000));  // a long pause fills it to its burst only
  EXPECT_TRUE(bucket_take(&b, 10, 2, 1000000));
  EXPECT_FALSE(bucket_take(&b, 10, 2, 1000000));
  TokenBucket wrap{0, 0xffffff00u};
  EXPECT_TRUE(bucket_take(&wrap, 10, 2, 0x00000100u));  // 512 ms across the wrap
}

TEST(AddressBudgets, IdleAddressesAreForgottenAndTheTableIsBounded) {
  AddressBudgets budgets;
  EXPECT_TRUE(address_budget_take(&budgets, 7, 1000));
  address_budgets_sweep(&budgets, 1000);
  EXPECT_EQ(1u, budgets.buckets.size());  // still owes a token
  address_budgets_sweep(&budgets, 1000 + (uint32_t)(1000 / RSA_PER_ADDRESS_RATE));
  EXPECT_TRUE(budgets.buckets.empty());
  for (uint32_t a = 0; a < MAX_RSA_ADDRESSES; a++) ASSERT_TRUE(address_budget_take(&budgets, a, 2000));
  EXPECT_FALSE(address_budget_take(&budgets, MAX_RSA_ADDRESSES, 2000));
  EXPECT_TRUE(address_budget_take(&budgets, 5, 2000));  // a known address still has its own
}

LoginRecord record_for(uint32_t address, uint32_t challenge_id, uint32_t now) {
  LoginRecord r{};
  r.address = address;
  r.port = 1;
  r.challenge_id = challenge_id;
  r.client_id = address * 100000 + challenge_id;
  r.created = now;
  return r;
}

TEST(LoginTable, BoundedPerAddressAndInAllOldestFirst) {
  LoginTable t;
  for (uint32_t i = 0; i < MAX_LOGIN_RECORDS_PER_ADDRESS; i++) {
    ASSERT_TRUE(login_address_has_room(&t, 9));
    login_insert(&t, record_for(9, i, 0));
  }
  EXPECT_FALSE(login_address_has_room(&t, 9));
  EXPECT_TRUE(login_address_has_room(&t, 10));
  for (uint32_t i = 0; t.records.size() < MAX_LOGIN_RECORDS; i++) login_insert(&t, record_for(1000 + i, 1, 0));
  // Full: the next record pushes out the oldest, which frees a place of address 9.
  login_insert(&t, record_for(5, 5, 0));
  EXPECT_EQ(MAX_LOGIN_RECORDS, t.records.size());
  EXPECT_EQ(nullptr, login_find(&t, 9, 1, 0, 0));
  EXPECT_EQ(nullptr, login_find_client(&t, 9 * 100000));
  EXPECT_NE(nullptr, login_find(&t, 9, 1, 1, 0));
  EXPECT_TRUE(login_address_has_room(&t, 9));
  EXPECT_EQ(t.records.size(), t.order.size());
  EXPECT_EQ(t.records.size(), t.by_client.size());
}

TEST(LoginTable, RecordsExpireAfterEveryTokenThatLedToThemHasLapsed) {
  LoginTable t;
  login_insert(&t, record_for(1, 1, 1000));
  login_insert(&t, record_for(2, 1, 3000));
  LoginRecord refused = record_for(3, 1, 3000);
  refused.refused = true;
  login_insert(&t, refused);
  EXPECT_EQ(2u, t.by_client.size());  // a refused record names no client
  login_expire(&t, 1000 + LOGIN_RECORD_MS - 1);
  EXPECT_EQ(3u, t.records.size());
  login_expire(&t, 1000 + LOGIN_RECORD_MS);
  EXPECT_EQ(nullptr, login_find(&t, 1, 1, 1, 0));
  EXPECT_NE(nullptr, login_find_client(&t, 200001));
  login_expire(&t, 3000 + LOGIN_RECORD_MS);
  EXPECT_TRUE(t.records.empty());
  EXPECT_TRUE(t.per_address.empty());
  EXPECT_TRUE(t.by_client.empty());
  EXPECT_GT(LOGIN_RECORD_MS, LOGIN_PROOF_LIFETIME_MS);
}

TEST_F(LoginGuardTest, FullSessionTableGivesWayOldestFirst) {
  for (uint32_t id = 1; id <= MAX_CLIENT_SESSIONS; id++) {
    f.server.clients[id] = ClientSession{id, SessionKey{}, 0, 0, f.now};
    f.server.guard.admitted.push_back(id);
  }
  LoginClient c;
  ASSERT_EQ(0, client_login(&f, &c));
  EXPECT_EQ(MAX_CLIENT_SESSIONS, f.server.clients.size());
  EXPECT_EQ(0u, f.server.clients.count(1));
  EXPECT_EQ(1u, f.server.clients.count(2));
  EXPECT_EQ(1u, f.server.clients.count(c.client_id));
  EXPECT_EQ(1u, counts().sessions_evicted);
}

TEST_F(LoginGuardTest, NoLoginMessageIsAnsweredWithMoreBytesThanItCarried) {
  LoginClient c;
  for (int i = 0; i < 16; i++) c.client_key.bytes[i] = (uint8_t)i;
  struct Step {
    const char* name;
    std::vector<uint8_t> sent;
    std::vector<Captured> got;
  };
  std::vector<Step> steps;
  auto step = [&](const char* name, const std::vector<uint8_t>& m) {
    steps.push_back(Step{name, m, f.deliver(m)});
    return steps.back().got;
  };
  uint8_t digest[16] = {};
  step("probe", login_probe(digest));
  auto puzzle = step("hello", login_hello());
  ASSERT_EQ(0, login_take_puzzle(&c, puzzle[0].bytes.data(), puzzle[0].bytes.size()));
  auto challenge = step("puzzle answer", login_puzzle_answer(c));
  ASSERT_EQ(0, login_take_key_challenge(&c, challenge[0].bytes.data(), challenge[0].bytes.size()));
  auto result = step("key exchange", login_key_exchange(c, f.key_pair, nullptr));
  ASSERT_EQ(0, login_take_result(&c, result[0].bytes.data(), result[0].bytes.size()));
  step("confirm", login_confirm(c));
  for (const Step& s : steps) {
    ASSERT_EQ(1u, s.got.size()) << s.name;
    EXPECT_LE(s.got[0].bytes.size(), s.sent.size()) << s.name;
  }
}

}  // namespace
