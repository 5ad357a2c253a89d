// The login handshake against the scripted server, its resend timing, and the messages it
// must ignore.
#include "login.h"
#include <gtest/gtest.h>
#include <cstring>
#include "login_steps.h"
#include "md5_digest.h"
#include "message.h"
#include "puzzle.h"
#include "status_board.h"
#include "text16.h"
#include "update_context.h"
#include "update_fixture.h"
#include "update_worker.h"
#include "worker_random.h"
#include <zelk_settings.h>

namespace {

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    worker_random_seed(3);
    ASSERT_EQ(0, winsock_start());
    ASSERT_EQ(0, worker_setup());
  }
  void TearDown() override { worker_teardown(); }
  std::vector<Datagram> sent_of_type(uint16_t type) {
    std::vector<Datagram> out;
    for (auto& d : net.sent)
      if (d.bytes.size() >= 16 && header_kind(d.bytes.data()) == KIND_LOGIN &&
          header_type(d.bytes.data()) == type)
        out.push_back(d);
    return out;
  }
  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
};

Bytes body_of(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
  return b;
}

} // namespace

TEST_F(Login, SilenceGivesUpAfterFifteenSecondsWithFiveHellos) {
  uint32_t start = clock.now();
  EXPECT_EQ(-1, login());
  EXPECT_EQ(start + 15000, clock.now());
  auto hellos = sent_of_type(TYPE_LOGIN_HELLO);
  std::vector<uint32_t> at;
  for (auto& d : hellos) at.push_back(d.sent_at - start);
  EXPECT_EQ((std::vector<uint32_t>{1000, 2500, 4750, 8125, 13187}), at);
  ASSERT_FALSE(hellos.empty());
  EXPECT_EQ((size_t)LOGIN_HELLO_LENGTH, hellos[0].bytes.size());
  EXPECT_EQ(0, memcmp(hellos[0].bytes.data() + 16, zelk_settings::LOGIN_PHRASE, 87));
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  char utf8[64];
  text16_to_utf8(utf8, sizeof utf8, text);
  EXPECT_STREQ("正在登录", utf8);
}

TEST_F(Login, CompletesAgainstTheServerAndSealsTheNextRequest) {
  FakeUpdateServer server(net, entry_ip());
  ASSERT_EQ(0, login());
  EXPECT_EQ(FakeUpdateServer::CLIENT_ID, update_context.client_id);
  EXPECT_EQ(FakeUpdateServer::LOGIN_ID, update_context.session.peer_id);
  EXPECT_EQ(0, memcmp(update_context.session.key.bytes, server.session_key.bytes, 16));
  // The next sealed request carries the new ids.
  uint8_t m[VERSION_REPORT_LENGTH] = {};
  build_header(m, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0,
               update_context.session.peer_id);
  send_request(&update_context.session, m, sizeof m);
  PeerMessage last = open_client_datagram(net.sent.back(), &server.session_key);
  ASSERT_FALSE(last.plain.empty());
  EXPECT_EQ(FakeUpdateServer::CLIENT_ID, last.header.sender_id);
  EXPECT_EQ(FakeUpdateServer::LOGIN_ID, last.header.receiver_id);
}

TEST_F(Login, KeyExchangeResendsCarryNewCiphertextsWithTheSameKey) {
  // A server that answers the puzzle but never the key exchange.
  ScriptedPeer entry(net, entry_ip(), entry_port());
  entry.on_message = [](ScriptedPeer& p, const PeerMessage& m) {
    if (m.header.type == TYPE_LOGIN_HELLO) {
      uint8_t st[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      uint8_t in[14] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      uint8_t d[16];
      md5_digest(in, 14, d);
      st[6] = d[0];
      st[7] = d[1];
      Bytes b = body_of({1});
      b.insert(b.end(), st, st + 8);
      Bytes echo = body_of({0});
      b.insert(b.end(), echo.begin(), echo.end());
      p.answer(m, FLAG_ENTRY, KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, 0, b);
    } else if (m.header.type == TYPE_PUZZLE_ANSWER) {
      p.answer(m, FLAG_ENTRY, KIND_LOGIN, TYPE_KEY_CHALLENGE, 0, body_of({0, 55, load_u32(m.plain.data() + 32)}));
    }
  };
  EXPECT_EQ(-1, login());
  auto exchanges = sent_of_type(TYPE_KEY_EXCHANGE);
  ASSERT_GE(exchanges.size(), 2u);
  uint8_t a[128], b[128];
  ASSERT_TRUE(server_decrypt_key_block(exchanges[0].bytes.data() + 56, a));
  ASSERT_TRUE(server_decrypt_key_block(exchanges[1].bytes.data() + 56, b));
  EXPECT_NE(0, memcmp(exchanges[0].bytes.data() + 56, exchanges[1].bytes.data() + 56, 128));
  EXPECT_EQ(0, memcmp(a, b, 48));        // same nonce, tag and client key
  EXPECT_NE(0, memcmp(a + 64, b + 64, 64));  // new random tail
  const uint8_t* m = exchanges[0].bytes.data();
  EXPECT_EQ(1u, load_u32(m + 16));
  EXPECT_EQ(55u, load_u32(m + 20));
  EXPECT_EQ(10000u, load_u32(m + 24));
  EXPECT_EQ(26u, load_u32(m + 28));
  EXPECT_EQ(load_u32(a + 8), load_u32(m + 32));
  EXPECT_NE(0u, load_u32(m + 32));
}

// The steps one by one, with hand-made server messages.
class LoginSteps : public Login {
 protected:
  Bytes message(uint16_t type, const Bytes& body, const SessionKey* key = nullptr, uint32_t sender = 0,
                uint32_t receiver = 0) {
    return make_server_message(key ? FLAG_SEALED : FLAG_ENTRY, KIND_LOGIN, type, 0, sender, receiver,
                               body, key);
  }
  Bytes challenge(uint32_t echo) {
    uint8_t st[8] = {4, 4, 4, 4, 4, 4, 0, 0};
    uint8_t in[14] = {9, 0, 0, 0, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0};
    uint8_t d[16];
    md5_digest(in, 14, d);
    st[6] = d[0];
    st[7] = d[1];
    Bytes b = body_of({9});
    b.insert(b.end(), st, st + 8);
    Bytes e = body_of({echo});
    b.insert(b.end(), e.begin(), e.end());
    return message(TYPE_PUZZLE_CHALLENGE, b);
  }
  LoginRun run{};
  ServerEndpoint from{1, FakeNet::ip("10.0.0.2"), FakeNet::port(8001)};
};

TEST_F(LoginSteps, PuzzleChallengeEchoRules) {
  Bytes first = challenge(12345);  // the very first challenge is taken whatever its echo
  on_puzzle_challenge(&run, first.data(), (int)first.size(), from);
  ASSERT_EQ(1, run.state);
  EXPECT_EQ(0u, run.answer);
  uint32_t nonce = run.nonce;
  EXPECT_NE(0u, nonce);
  EXPECT_EQ(from.address, update_context.session.endpoint.address);
  for (uint32_t echo : {0u, nonce + 1}) {
    run.state = 2;
    Bytes other = challenge(echo);
    on_puzzle_challenge(&run, other.data(), (int)other.size(), from);
    EXPECT_EQ(2, run.state) << echo;  // ignored
  }
  Bytes again = challenge(nonce);
  on_puzzle_challenge(&run, again.data(), (int)again.size(), from);
  EXPECT_EQ(1, run.state);
  EXPECT_NE(nonce, run.nonce);  // a new nonce, never the previous one
  Bytes cut(again.begin(), again.begin() + 30);
  run.state = 3;
  on_puzzle_challenge(&run, cut.data(), (int)cut.size(), from);
  EXPECT_EQ(3, run.state);
}

TEST_F(LoginSteps, KeyChallengeEchoAndLength) {
  run.nonce = 77;
  Bytes wrong = message(TYPE_KEY_CHALLENGE, body_of({0, 5, 78}));
  EXPECT_EQ(0, on_key_challenge(&run, wrong.data(), (int)wrong.size(), from));
  EXPECT_EQ(0, run.state);
  Bytes right = message(TYPE_KEY_CHALLENGE, body_of({0, 5, 77}));
  EXPECT_EQ(0, on_key_challenge(&run, right.data(), (int)right.size(), from));
  EXPECT_EQ(2, run.state);
  EXPECT_EQ(5u, run.server_token);
  Bytes shortened(right.begin(), right.begin() + 16 + 11);
  EXPECT_EQ(-1, on_key_challenge(&run, shortened.data(), (int)shortened.size(), from));
}

TEST_F(LoginSteps, LoginResultOnlyAfterTheKeyExchangeAndFinishedOnlyAfterHello) {
  for (int i = 0; i < 16; i++) run.client_key.bytes[i] = (uint8_t)i;
  SessionKey session{};
  session.bytes[0] = 0x42;
  Bytes body = body_of({0, 0, 6001, 3});
  body.insert(body.end(), session.bytes, session.bytes + 16);
  for (int state : {1, 3}) {
    run.state = state;
    Bytes result = message(TYPE_LOGIN_RESULT, body, &run.client_key, 3001);
    on_login_result(&run, result.data(), (int)result.size(), from);
    EXPECT_EQ(state, run.state);
  }
  run.state = 2;
  Bytes result = message(TYPE_LOGIN_RESULT, body, &run.client_key, 3001);
  on_login_result(&run, result.data(), (int)result.size(), from);
  EXPECT_EQ(3, run.state);
  EXPECT_EQ(6001u, update_context.client_id);
  EXPECT_EQ(3001u, update_context.session.peer_id);
  EXPECT_EQ(3u, run.login_tag);

  Bytes marker(zelk_settings::FINISH_MARKER, zelk_settings::FINISH_MARKER + 14);
  marker.resize(14);
  Bytes too_short = message(TYPE_LOGIN_FINISHED, Bytes(marker.begin(), marker.begin() + 13), &session, 3001, 6002);
  EXPECT_EQ(0, on_login_finished(&run, too_short.data(), (int)too_short.size()));
  run.state = 0;
  Bytes finished = message(TYPE_LOGIN_FINISHED, marker, &session, 3001, 6002);
  Bytes copy = finished;
  EXPECT_EQ(0, on_login_finished(&run, copy.data(), (int)copy.size()));
  run.state = 3;
  EXPECT_EQ(1, on_login_finished(&run, finished.data(), (int)finished.size()));
  EXPECT_EQ(6002u, update_context.client_id);  // the id the finish is addressed to
}
