// The server's roles against a client written out by hand: probe, login, announcements,
// connect, file answers and the paced block stream, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "message.h"
#include "server_fixture.h"

namespace {

std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 g(seed);
  for (char& c : s) c = (char)g();
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  ServerFixture f;
  void SetUp() override {
    ServerOptions o;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"data/film.bin", pattern_bytes(300000, 1)},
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
  reply = f.deliver(login_probe(f.server.release.digest));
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
  memcpy(&body[4], f.server.release.digest, 16);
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
  ASSERT_EQ(f.server.release.image.size(), image);
  EXPECT_EQ(0, memcmp(&m[27], f.server.release.image.data(), image));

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
  derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, &expected);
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

// The client's side of a transfer: requests every 200 ms from its bitmap, DataBlocks
// stored unit by unit; `loss` drops that share of the server's datagrams.
struct Download {
  ServerFixture* f;
  uint32_t client_id;
  SessionKey key;
  uint32_t transfer_id = 0;
  std::string expected;
  std::string data;
  std::vector<uint8_t> bitmap;
  int32_t units = 0, complete_blocks = 0;
  bool ended = false;
  int bad_blocks = 0;

  std::vector<uint8_t> request() {
    int32_t size = (int32_t)expected.size();
    int32_t bytes = (units - 1) / 8 + 1;
    while (complete_blocks < bytes && bitmap[complete_blocks] == 0xff) complete_blocks++;
    if (complete_blocks == bytes - 1) {
      int last = (units - 1) % 8 + 1;
      if (bitmap[complete_blocks] == (1 << last) - 1) complete_blocks++;
    }
    int64_t prefix = (int64_t)complete_blocks * 2048;
    std::vector<uint8_t> body(14);
    store_u32(&body[0], transfer_id);
    if (prefix >= size) {
      store_u32(&body[8], (uint32_t)size);
    } else {
      int n = (int)std::min<int64_t>((size - prefix - 1) / 2048 + 1, 256);
      store_u32(&body[8], (uint32_t)prefix);
      store_u16(&body[12], (uint16_t)n);
      body.insert(body.end(), bitmap.begin() + complete_blocks, bitmap.begin() + complete_blocks + n);
    }
    return make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, client_id, DEFAULT_UPDATE_ID, body, key);
  }

  void take(const std::vector<Captured>& got, std::mt19937* g, double loss) {
    for (const Captured& c : got) {
      if (loss > 0 && std::uniform_real_distribution<double>(0, 1)(*g) < loss) continue;
      auto m = open_captured(c, key);
      ASSERT_FALSE(m.empty());
      if (header_type(m.data()) == TYPE_TRANSFER_END) {
        ASSERT_EQ(20u, m.size());
        ended = true;
        continue;
      }
      ASSERT_EQ(TYPE_DATA_BLOCK, header_type(m.data()));
      uint32_t offset = load_u32(&m[20]);
      uint16_t d = load_u16(&m[24]);
      ASSERT_EQ(26u + d, m.size());
      // Whole units at a unit's offset, at most seven, inside the file.
      bool shaped = offset % 256 == 0 && d > 0 && d <= 1792 && offset + d <= expected.size() &&
                    (d % 256 == 0 || offset + d == expected.size());
      if (!shaped) {
        bad_blocks++;
        continue;
      }
      memcpy(&data[offset], &m[26], d);
      for (uint32_t u = offset / 256; u <= (offset + d - 1) / 256; u++) bitmap[u / 8] |= (uint8_t)(1 << (u % 8));
    }
  }

  // Runs until the TransferEnd or `limit_ms` of virtual time; returns the time taken.
  uint32_t run(double loss, uint32_t limit_ms) {
    data.assign(expected.size(), '\0');
    units = (int32_t)((expected.size() - 1) / 256 + 1);
    bitmap.assign((size_t)((units - 1) / 8 + 1), 0);
    std::mt19937 g(7);
    uint32_t start = f->now, next_request = f->now + 500;
    while (!ended && f->now - start < limit_ms) {
      f->sent.clear();
      server_pump(&f->server, f->now);
      take(f->sent, &g, loss);
      if ((int32_t)(f->now - next_request) >= 0) {
        next_request = f->now + 200;
        take(f->deliver(request()), &g, loss);
      }
      f->now += 1;
    }
    return f->now - start;
  }
};

TEST_F(ServerTest, FileTransferDeliversEveryByteAndEnds) {
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  SessionKey key;
  derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, &key);
  for (double loss : {0.0, 0.1}) {
    const ReleaseEntry& film = f.server.release.entries[1];
    ASSERT_EQ("data\\film.bin", film.name);
    std::vector<uint8_t> body(film.identity, film.identity + 24);
    auto reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 3, login.client_id,
                                       DEFAULT_UPDATE_ID, body, key));
    ASSERT_EQ(1u, reply.size());
    auto m = open_captured(reply[0], key);
    ASSERT_EQ(44u, m.size());
    EXPECT_EQ(TYPE_FILE_ANSWER, header_type(m.data()));
    EXPECT_EQ(3, header_seq(m.data()));
    Download dl{&f, login.client_id, key};
    dl.transfer_id = load_u32(&m[40]);
    ASSERT_NE(0u, dl.transfer_id);
    dl.expected = pattern_bytes(300000, 1);
    dl.run(loss, 20000);
    EXPECT_TRUE(dl.ended) << "loss " << loss;
    EXPECT_EQ(0, dl.bad_blocks);
    EXPECT_TRUE(dl.data == dl.expected) << "loss " << loss;
  }
}

TEST_F(ServerTest, FileRequestForUnknownIdentityGetsTransferZero) {
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  SessionKey key;
  derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, &key);
  std::vector<uint8_t> body(24, 0x33);
  auto reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 0, login.client_id,
                                     DEFAULT_UPDATE_ID, body, key));
  ASSERT_EQ(1u, reply.size());
  auto m = open_captured(reply[0], key);
  ASSERT_EQ(44u, m.size());
  EXPECT_EQ(0u, load_u32(&m[40]));
  // With the main session's key instead of the transfer key nothing opens.
  EXPECT_TRUE(f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 0, login.client_id,
                                    DEFAULT_UPDATE_ID, body, login.session_key)).empty());
}

TEST_F(ServerTest, RateFallsWithHolesAndGrowsWithout) {
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  SessionKey key;
  derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, &key);
  const ReleaseEntry& film = f.server.release.entries[1];
  std::vector<uint8_t> body(film.identity, film.identity + 24);
  auto reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 0, login.client_id,
                                     DEFAULT_UPDATE_ID, body, key));
  uint32_t id = load_u32(&open_captured(reply[0], key)[40]);
  Transfer& t = f.server.transfers.at(id);
  double start = t.rate;
  // 200 ms of sending, then a request that has nothing: everything sent counts as lost.
  for (int i = 0; i < 200; i++) server_pump(&f.server, f.now++);
  std::vector<uint8_t> req(14 + 147);
  store_u32(&req[0], id);
  store_u16(&req[12], 147);
  f.deliver(make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, login.client_id, DEFAULT_UPDATE_ID,
                        req, key));
  EXPECT_LT(t.rate, start);
  EXPECT_FALSE(t.resend.empty());
  // A request that has every unit sent so far: no holes, the rate grows again.
  double low = t.rate;
  for (int i = 0; i < 200; i++) server_pump(&f.server, f.now++);
  std::fill(req.begin() + 14, req.end(), 0xff);
  f.deliver(make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, login.client_id, DEFAULT_UPDATE_ID,
                        req, key));
  EXPECT_GT(t.rate, low);
}

TEST_F(ServerTest, MalformedBlockRequestsAreDropped) {
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  SessionKey key;
  derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, &key);
  const ReleaseEntry& film = f.server.release.entries[1];
  std::vector<uint8_t> body(film.identity, film.identity + 24);
  auto reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 0, login.client_id,
                                     DEFAULT_UPDATE_ID, body, key));
  uint32_t id = load_u32(&open_captured(reply[0], key)[40]);
  struct Case {
    const char* what;
    uint32_t id, offset;
    uint16_t n;
    int extra;
  } cases[] = {
      {"bitmap longer than said", id, 0, 4, 1},
      {"bitmap shorter than said", id, 0, 4, -1},
      {"more than 256 bitmap bytes", id, 0, 257, 0},
      {"offset not on a block", id, 100, 1, 0},
      {"offset past the end", id, 400000, 0, 0},
      {"unknown transfer", id + 1, 300000, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> req(14 + (size_t)std::max(0, c.n + c.extra));
    store_u32(&req[0], c.id);
    store_u32(&req[8], c.offset);
    store_u16(&req[12], c.n);
    auto got = f.deliver(make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, login.client_id,
                                     DEFAULT_UPDATE_ID, req, key));
    EXPECT_TRUE(got.empty()) << c.what;
  }
  // The all-received request is answered with a TransferEnd, each time it comes.
  std::vector<uint8_t> done(14);
  store_u32(&done[0], id);
  store_u32(&done[8], 300000);
  for (int i = 0; i < 2; i++) {
    auto got = f.deliver(make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, login.client_id,
                                     DEFAULT_UPDATE_ID, done, key));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(TYPE_TRANSFER_END, header_type(open_captured(got[0], key).data()));
  }
}

TEST_F(ServerTest, SilentAfterNBlocksAnswersNothing) {
  f.server.options.faults.silent_after = 3;
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  SessionKey key;
  derive_transfer_key(f.server.options.secret, DEFAULT_UPDATE_ID, login.client_id, &key);
  const ReleaseEntry& film = f.server.release.entries[1];
  std::vector<uint8_t> body(film.identity, film.identity + 24);
  f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 0, login.client_id, DEFAULT_UPDATE_ID, body, key));
  f.sent.clear();
  for (int i = 0; i < 100; i++) server_pump(&f.server, f.now++);
  EXPECT_EQ(3u, f.sent.size());
  EXPECT_TRUE(f.deliver(login_probe(f.server.release.digest)).empty());
}

}  // namespace
