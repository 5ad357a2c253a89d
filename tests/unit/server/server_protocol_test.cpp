// The server's roles against a client written out by hand: probe, login, announcements,
// connect, file answers and the paced block stream, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "message.h"
#include "os_clock.h"
#include "server_fixture.h"

namespace {

class ServerTest : public ::testing::Test {
 protected:
  ServerFixture f;
  void SetUp() override {
    ServerOptions o;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"data/film.bin", pattern(300000, 1)},
                          {"small.txt", "tiny"}},
                         o));
  }
  void TearDown() override { f.stop(); }
};

TEST_F(ServerTest, ProbeVerdictSaysWhetherTheDigestIsTheRelease) {
  uint8_t other[16] = {1};
  auto reply = f.deliver(login_probe(other));
  ASSERT_EQ(1u, reply.size());
  ASSERT_EQ(24u, reply[0].bytes.size());
  EXPECT_EQ(TYPE_PROBE_ANSWER, header_type(reply[0].bytes.data()));
  EXPECT_EQ(0u, load_u32(&reply[0].bytes[20]));
  EXPECT_EQ(CLIENT_ADDRESS, reply[0].address);
  EXPECT_EQ(CLIENT_PORT, reply[0].port);
  reply = f.deliver(login_probe(f.server.releases.current->release.digest));
  ASSERT_EQ(1u, reply.size());
  EXPECT_EQ(1u, load_u32(&reply[0].bytes[20]));
  // Short, long and wrongly formatted probes are dropped.
  auto probe = login_probe(other);
  EXPECT_TRUE(f.deliver(probe.data(), 35).empty());
  probe.push_back(0);
  EXPECT_TRUE(f.deliver(probe).empty());
  probe = login_probe(other);
  store_u32(&probe[16], 2);
  EXPECT_TRUE(f.deliver(probe).empty());
}

TEST_F(ServerTest, LoginCompletesAndGivesASession) {
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  EXPECT_NE(0u, login.client_id);
  EXPECT_EQ(DEFAULT_LOGIN_ID, login.peer_id);
  ASSERT_EQ(1u, f.server.clients.count(login.client_id));
}

TEST_F(ServerTest, HelloWithAnotherPhraseIsDropped) {
  auto hello = login_hello();
  hello[20] ^= 1;
  EXPECT_TRUE(f.deliver(hello).empty());
  // A repeated hello before any answer gets the same puzzle.
  auto a = f.deliver(login_hello());
  auto b = f.deliver(login_hello());
  ASSERT_EQ(1u, a.size());
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(a[0].bytes, b[0].bytes);
}

TEST_F(ServerTest, WrongPuzzleAnswerIsDropped) {
  auto challenge = f.deliver(login_hello());
  ASSERT_EQ(1u, challenge.size());
  const uint8_t* ch = challenge[0].bytes.data();
  std::vector<uint8_t> pa(36);
  build_header(pa.data(), FLAG_ENTRY, KIND_LOGIN, TYPE_PUZZLE_ANSWER, 0, 0, DEFAULT_LOGIN_ID);
  memcpy(&pa[16], ch + 16, 12);
  store_u32(&pa[32], 77);
  int answered = 0;
  for (uint32_t a = 0; a < 64; a++) {  // almost all of these are wrong: 1 in 65536 holds
    store_u32(&pa[28], a);
    answered += (int)f.deliver(pa).size();
  }
  EXPECT_LE(answered, 1);
  EXPECT_EQ(0u, f.server.clients.size());
}

TEST_F(ServerTest, VersionReportGetsServerListWhenCurrentElseManifest) {
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  std::vector<uint8_t> body(20);
  store_u32(&body[0], 1);
  memcpy(&body[4], f.server.releases.current->release.digest, 16);
  auto reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_VERSION_REPORT, 4, login.client_id,
                                     login.peer_id, body, login.session_key));
  ASSERT_EQ(1u, reply.size());
  auto m = open_captured(reply[0], login.session_key);
  ASSERT_EQ(16u + 2 + 8, m.size());
  EXPECT_EQ(TYPE_SERVER_LIST_NOTICE, header_type(m.data()));
  EXPECT_EQ(4, header_seq(m.data()));
  EXPECT_EQ(FLAGS_SEALED_REPLY, header_flags(m.data()));
  EXPECT_EQ(1, load_u16(&m[16]));

  memset(&body[4], 0xff, 8);
  reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_VERSION_REPORT, 5, login.client_id,
                                login.peer_id, body, login.session_key));
  ASSERT_EQ(1u, reply.size());
  m = open_captured(reply[0], login.session_key);
  ASSERT_GE(m.size(), 27u);
  EXPECT_EQ(TYPE_MANIFEST_NOTICE, header_type(m.data()));
  EXPECT_EQ(1u, load_u32(&m[16]));
  EXPECT_EQ(1, m[20]);
  EXPECT_EQ(DEFAULT_UPDATE_ID, load_u32(&m[21]));
  size_t image = load_u16(&m[25]);
  ASSERT_EQ(f.server.releases.current->release.image.size(), image);
  EXPECT_EQ(0, memcmp(&m[27], f.server.releases.current->release.image.data(), image));

  // Sealed with another key, or from an unknown client: dropped.
  SessionKey wrong = login.session_key;
  wrong.bytes[0] ^= 1;
  EXPECT_TRUE(f.deliver(make_sealed(6, KIND_VERSION, TYPE_VERSION_REPORT, 6, login.client_id,
                                    login.peer_id, body, wrong)).empty());
  EXPECT_TRUE(f.deliver(make_sealed(6, KIND_VERSION, TYPE_VERSION_REPORT, 6, login.client_id + 1,
                                    login.peer_id, body, login.session_key)).empty());
}

TEST_F(ServerTest, ConnectAcceptsKnownServerAndRefusesOthers) {
  f.server.options.faults.refuse_ids = {9};
  f.server.options.update_servers.push_back(UpdateServerInfo{9, 0x0200007f, 0x411f});
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  std::vector<uint8_t> body(4);
  store_u32(&body[0], DEFAULT_UPDATE_ID);
  auto reply = f.deliver(make_sealed(2, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, login.client_id,
                                     login.peer_id, body, login.session_key));
  ASSERT_EQ(1u, reply.size());
  auto m = open_captured(reply[0], login.session_key);
  ASSERT_EQ(16u + 33, m.size());
  EXPECT_EQ(KIND_CONTROL, header_kind(m.data()));
  EXPECT_EQ(TYPE_CONNECT_ACCEPT, header_type(m.data()));
  EXPECT_EQ(DEFAULT_UPDATE_ID, load_u32(&m[17]));
  EXPECT_EQ(0x0100007fu, load_u32(&m[21]));  // bytes 127 0 0 1 as stored
  SessionKey expected;
  ASSERT_EQ(0, derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, os_time(), &expected));
  EXPECT_EQ(0, memcmp(&m[29], expected.bytes, 16));

  for (uint32_t id : {9u, 12345u}) {
    store_u32(&body[0], id);
    reply = f.deliver(make_sealed(2, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, login.client_id,
                                  login.peer_id, body, login.session_key));
    ASSERT_EQ(1u, reply.size());
    m = open_captured(reply[0], login.session_key);
    ASSERT_GE(m.size(), 21u);
    EXPECT_EQ(TYPE_CONNECT_REFUSE, header_type(m.data()));
    EXPECT_EQ(id, load_u32(&m[16]));
    EXPECT_EQ(0, m.back());
  }
}

}  // namespace
