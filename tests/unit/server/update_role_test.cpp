// The update role against a client written out by hand, in virtual time: transfers with and
// without loss, the address proof that keeps the server from reflecting traffic at forged
// addresses, the bounds on what clients can make it hold, the end of a transfer whose
// client went quiet, expired logins, and files changed on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "message.h"
#include "os_clock.h"
#include "server_fixture.h"
#include "virtual_clock.h"

namespace fs = std::filesystem;

namespace {

const std::string FILM = pattern(300000, 1);
const std::string BIG = pattern(3 << 20, 2);

class UpdateRoleTest : public ::testing::Test {
 protected:
  ServerFixture f;
  LoginClient login;
  TransferClient tc;
  void SetUp() override { start(); }
  // Slow enough that a 3 MiB file is still on its way after a second.
  void start() {
    ServerOptions o;
    o.start_rate = 2e6;
    o.max_rate = 4e6;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"data/film.bin", FILM}, {"small.txt", "tiny"},
                          {"big.bin", BIG}},
                         o));
    ASSERT_EQ(0, client_login(&f, &login));
    tc.f = &f;
    tc.client_id = login.client_id;
    tc.key = transfer_key_of(f, login.client_id);
  }
  void TearDown() override { f.stop(); }
  const ReleaseEntry& entry(const char* name) {
    for (const ReleaseEntry& e : f.server.releases.current->release.entries)
      if (e.name == name) return e;
    throw std::runtime_error(name);
  }
};

// Bytes that went to and came from each address, over a whole test.
struct Ledger {
  std::map<std::pair<uint32_t, uint16_t>, uint64_t> in, out;
  void sent(const std::vector<Captured>& got) {
    for (const Captured& c : got) out[{c.address, c.port}] += c.bytes.size();
  }
  std::vector<Captured> deliver(ServerFixture& f, const std::vector<uint8_t>& d, uint32_t address, uint16_t port) {
    in[{address, port}] += d.size();
    auto got = f.deliver(d, address, port);
    sent(got);
    return got;
  }
};

TEST_F(UpdateRoleTest, FileTransferDeliversEveryByteAndEnds) {
  for (double loss : {0.0, 0.1}) {
    ASSERT_NE(0u, tc.ask(entry("data\\film.bin"), FILM));
    tc.run(loss, 20000);
    EXPECT_TRUE(tc.ended) << "loss " << loss;
    EXPECT_EQ(0, tc.bad_blocks);
    EXPECT_TRUE(tc.data == tc.expected) << "loss " << loss;
    // An ended transfer keeps no state per unit.
    EXPECT_TRUE(f.server.update.transfers.empty());
  }
  // A late all-received request for the finished transfer gets its end again.
  tc.ended = false;
  tc.take(tc.send(tc.request()));
  EXPECT_TRUE(tc.ended);
}

TEST_F(UpdateRoleTest, UnknownIdentityGetsTransferZeroAndOtherKeysNothing) {
  ReleaseEntry unknown = entry("small.txt");
  unknown.identity[10] ^= 1;
  EXPECT_EQ(0u, tc.ask(unknown, "tiny"));
  EXPECT_TRUE(f.server.update.transfers.empty());
  // Sealed with the main session's key instead of the transfer key nothing opens.
  std::vector<uint8_t> body(unknown.identity, unknown.identity + 24);
  EXPECT_TRUE(f.deliver(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 0, login.client_id, DEFAULT_UPDATE_ID,
                                    body, login.session_key))
                  .empty());
}

TEST_F(UpdateRoleTest, NoDataBeforeTheAddressHasEchoed) {
  tc.answer_echoes = false;
  Ledger ledger;
  const ReleaseEntry& e = entry("data\\film.bin");
  std::vector<uint8_t> body(e.identity, e.identity + 24);
  auto got = ledger.deliver(f, make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, 1, tc.client_id, DEFAULT_UPDATE_ID,
                                           body, tc.key),
                            tc.address, tc.port);
  tc.expected = FILM;
  tc.data.assign(FILM.size(), '\0');
  tc.units = (int32_t)((FILM.size() - 1) / 256 + 1);
  tc.bitmap.assign((size_t)((tc.units - 1) / 8 + 1), 0);
  for (const Captured& c : got) {
    auto m = open_captured(c, tc.key);
    if (m.size() == 44 && header_type(m.data()) == TYPE_FILE_ANSWER) tc.transfer_id = load_u32(&m[40]);
  }
  ASSERT_NE(0u, tc.transfer_id);
  tc.take(got);
  EXPECT_EQ(1u, tc.echoes);
  // A second of pumping and requests: not one block, and never more than three times in.
  for (int i = 0; i < 5; i++) {
    ledger.sent(f.pump(200));
    tc.take(ledger.deliver(f, tc.request(), tc.address, tc.port));
  }
  EXPECT_EQ(0u, tc.blocks);
  auto at = std::make_pair(tc.address, tc.port);
  EXPECT_LE(ledger.out[at], 3 * ledger.in[at]);
  // Once the client answers an echo the stream flows and the file arrives.
  tc.answer_echoes = true;
  tc.take(tc.send(tc.request()));
  tc.run(0, 10000);
  EXPECT_TRUE(tc.ended);
  EXPECT_TRUE(tc.data == tc.expected);
}

TEST_F(UpdateRoleTest, ForgedSourcesGetAtMostThreeTimesWhatTheySent) {
  // The attacker has logged in (any launcher can) and forges its source addresses.
  struct Attack {
    const char* what;
    int victims, requests;
    bool block_requests;  // with every bit a hole, for a transfer opened from its own address
  } attacks[] = {
      {"one file request per victim", 40, 1, false},
      {"a new file request again and again", 1, 200, false},
      {"block requests full of holes", 5, 25, true},
  };
  for (const Attack& a : attacks) {
    Ledger ledger;
    TransferClient real = tc;  // from the attacker's own address, which it proves
    if (a.block_requests) {
      ASSERT_NE(0u, real.ask(entry("big.bin"), BIG)) << a.what;
      real.run(0, 50);  // proven, streaming to itself
    }
    for (int v = 0; v < a.victims; v++) {
      TransferClient forged = tc;
      forged.answer_echoes = false;  // the victims never answer
      forged.address = 0x0a000000u + (uint32_t)v;
      forged.port = (uint16_t)(1000 + v);
      forged.transfer_id = real.transfer_id;
      forged.expected = BIG;
      forged.units = (int32_t)((BIG.size() - 1) / 256 + 1);
      forged.bitmap.assign((size_t)((forged.units - 1) / 8 + 1), 0);
      for (int r = 0; r < a.requests; r++) {
        if (a.block_requests) {
          ledger.deliver(f, forged.request(), forged.address, forged.port);
        } else {
          const ReleaseEntry& e = entry("big.bin");
          std::vector<uint8_t> body(e.identity, e.identity + 24);
          ledger.deliver(f, make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, (uint16_t)(r + 100 * v), tc.client_id,
                                        DEFAULT_UPDATE_ID, body, tc.key),
                         forged.address, forged.port);
        }
        ledger.sent(f.pump(20));
      }
    }
    ledger.sent(f.pump(2000));
    for (const auto& [where, bytes] : ledger.out) {
      if (where == std::make_pair(real.address, real.port)) continue;
      EXPECT_LE(bytes, 3 * ledger.in[where]) << a.what;
    }
  }
}

TEST_F(UpdateRoleTest, AMovedClientProvesItsNewAddressBeforeItsStreamFollows) {
  ASSERT_NE(0u, tc.ask(entry("big.bin"), BIG));
  tc.run(0, 700);
  ASSERT_GT(tc.blocks, 0u);
  uint32_t old_address = tc.address;
  uint16_t old_port = tc.port;
  tc.address = 0x0600007f;  // its NAT gave it another address and port
  tc.port = 0x1111;
  tc.answer_echoes = false;
  uint64_t echoes = tc.echoes;
  tc.take(tc.send(tc.request()));
  EXPECT_EQ(echoes + 1, tc.echoes);  // the new address is asked to prove itself
  uint64_t before = tc.blocks;
  auto later = f.pump(300);
  size_t to_old = 0, to_new = 0;
  for (const Captured& c : later) {
    to_old += c.address == old_address && c.port == old_port;
    to_new += c.address == tc.address && c.port == tc.port;
  }
  EXPECT_EQ(0u, to_old);  // the old address's stream stopped with the move
  tc.take(later);
  EXPECT_EQ(before, tc.blocks);  // and nothing flows to the new one before its echo
  tc.answer_echoes = true;
  tc.take(tc.send(tc.request()));
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended);
  EXPECT_TRUE(tc.data == tc.expected);
}

TEST_F(UpdateRoleTest, AFileRequestFloodCostsAFixedAmount) {
  ASSERT_NE(0u, tc.ask(entry("big.bin"), BIG));
  tc.run(0, 100);
  const ReleaseEntry& e = entry("big.bin");
  std::vector<uint8_t> body(e.identity, e.identity + 24);
  for (int i = 0; i < 1000; i++) {
    tc.take(tc.send(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, (uint16_t)(1000 + i), tc.client_id,
                                DEFAULT_UPDATE_ID, body, tc.key)));
    f.pump(1);
  }
  EXPECT_EQ(1u, f.server.update.transfers.size());
  EXPECT_EQ(1u, f.server.update.clients.size());
  EXPECT_LE(f.server.update.spare_trackers.size(), 8u);
  const Transfer& t = f.server.update.transfers.begin()->second;
  EXPECT_LE((size_t)t.tracker.capacity, (size_t)TRACK_UNITS_MAX);
  EXPECT_GE(f.server.update.transfers_replaced, 1000u);
}

TEST_F(UpdateRoleTest, AClientThatGoesQuietStopsGettingData) {
  f.server.options.max_rate = 2e6;  // the file takes longer than the test's silences
  ASSERT_NE(0u, tc.ask(entry("big.bin"), BIG));
  tc.run(0, 600);  // the first request has come: the stream runs at full rate
  ASSERT_GT(tc.blocks, 0u);
  const Transfer& t = f.server.update.transfers.begin()->second;
  uint32_t limit = rate_silence_limit(&t.rate);
  uint32_t quiet_since = t.last_heard;
  // Nothing more from the client: blocks stop once it has been quiet for the limit.
  auto after = f.pump(limit + 20);
  size_t blocks = 0;
  for (const Captured& c : after) blocks += c.bytes.size() >= 1000;
  EXPECT_GT(blocks, 0u);
  uint32_t silent_at = quiet_since + limit;
  auto later = f.pump(2000);
  size_t late_blocks = 0;
  for (const Captured& c : later) late_blocks += c.bytes.size() >= 1000;
  EXPECT_EQ(0u, late_blocks) << "still sending " << f.now - silent_at << " ms after the limit";
  // A word from the client brings the stream back.
  uint64_t before = tc.blocks;
  tc.take(tc.send(tc.request()));
  for (int i = 0; i < 50; i++) tc.take(f.pump(1));
  EXPECT_GT(tc.blocks, before);
  // Quiet for good: the transfer goes after half a minute.
  f.pump(200);
  f.now += TRANSFER_DROP_MS;
  server_housekeeping(&f.server, f.now);
  EXPECT_TRUE(f.server.update.transfers.empty());
}

TEST_F(UpdateRoleTest, TransfersAreBoundedInAllAndPerAddress) {
  f.server.options.limits.transfers = 3;
  f.server.options.limits.transfers_per_address = 2;
  std::vector<TransferClient> clients;
  for (int i = 0; i < 4; i++) {
    LoginClient l;
    // Logged in from addresses of their own; where they ask for files from is what counts.
    ASSERT_EQ(0, client_login(&f, &l, 0x0a00000a + (uint32_t)i, 4000));
    TransferClient c = tc;
    c.client_id = l.client_id;
    c.key = transfer_key_of(f, l.client_id);
    c.address = i < 3 ? 0x0500007f : 0x0700007f;  // three behind one address, one elsewhere
    c.port = (uint16_t)(2000 + i);
    clients.push_back(c);
  }
  EXPECT_NE(0u, clients[0].ask(entry("big.bin"), BIG));
  EXPECT_NE(0u, clients[1].ask(entry("big.bin"), BIG));
  EXPECT_EQ(0u, clients[2].ask(entry("big.bin"), BIG));  // the address has its two: no answer
  EXPECT_NE(0u, clients[3].ask(entry("big.bin"), BIG));
  EXPECT_EQ(3u, f.server.update.transfers.size());
  // A transfer whose client has been silent makes room.
  for (int i = 0; i < 10; i++) {
    f.pump(300);
    clients[1].take(clients[1].send(clients[1].request()));
    clients[3].take(clients[3].send(clients[3].request()));
  }
  clients[2].address = 0x0800007f;
  EXPECT_NE(0u, clients[2].ask(entry("big.bin"), BIG));
  EXPECT_EQ(3u, f.server.update.transfers.size());
}

TEST_F(UpdateRoleTest, AnExpiredLoginGetsNothing) {
  f.stop();
  VirtualClock clock(5000, 1798761600);
  start();
  ASSERT_NE(0u, tc.ask(entry("small.txt"), "tiny"));
  tc.run(0, 2000);
  EXPECT_TRUE(tc.ended);
  clock.set_wall(1798761600 + 13 * 3600);  // past any grant of that login
  EXPECT_EQ(0u, tc.ask(entry("small.txt"), "tiny"));
  EXPECT_TRUE(f.server.update.transfers.empty());
  server_housekeeping(&f.server, f.now);
  EXPECT_TRUE(f.server.update.clients.empty());
  // The login server hands out no key for it either.
  std::vector<uint8_t> body(4);
  store_u32(&body[0], DEFAULT_UPDATE_ID);
  auto reply = f.deliver(make_sealed(2, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, login.client_id, login.peer_id,
                                     body, login.session_key));
  ASSERT_EQ(1u, reply.size());
  EXPECT_EQ(TYPE_CONNECT_REFUSE, header_type(open_captured(reply[0], login.session_key).data()));
}

TEST_F(UpdateRoleTest, AFileChangedOnDiskIsNeverServedUnderItsOldIdentity) {
  // Each rewrite moves the time further ahead than the last, so that a file system (or a
  // C library) that keeps whole seconds still shows every change.
  int rewrites = 0;
  auto rewrite = [&](const char* name, const std::string& content) {
    fs::path p = fs::path(f.folder) / name;
    std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << content;
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(10 * ++rewrites));
  };
  // Changed before anyone asked: it is found not to match, and not sent.
  rewrite("small.txt", "TINY");
  EXPECT_EQ(0u, tc.ask(entry("small.txt"), "tiny"));
  // Changed in the middle of a transfer: what was sent is the old content, then it stops.
  ASSERT_NE(0u, tc.ask(entry("big.bin"), BIG));
  tc.run(0, 520);
  ASSERT_GT(tc.blocks, 0u);
  rewrite("big.bin", pattern(BIG.size(), 99));
  tc.run(0, 3000);
  EXPECT_FALSE(tc.ended);
  for (size_t u = 0; u < (size_t)tc.units; u++) {
    if (!(tc.bitmap[u / 8] & (1 << (u % 8)))) continue;
    ASSERT_EQ(0, memcmp(&tc.data[u * 256], &BIG[u * 256], 256)) << "unit " << u << " has new content";
  }
  EXPECT_TRUE(f.server.update.transfers.empty());
  EXPECT_EQ(0u, tc.ask(entry("big.bin"), BIG));
  // Put back as it was, it is served again.
  rewrite("big.bin", BIG);
  ASSERT_NE(0u, tc.ask(entry("big.bin"), BIG));
  tc.run(0, 10000);
  EXPECT_TRUE(tc.ended);
  EXPECT_TRUE(tc.data == tc.expected);
}

TEST_F(UpdateRoleTest, AFirstTransferStreamsBeforeTheFirstRequestWithinItsBound) {
  // A client's first file here streams at once, up to the bound. A client that resumes it
  // (it holds the first four MiB from another server) is sent that part again only until
  // its first request shows its prefix: it gets at most the bound for nothing, and the
  // rest from its prefix on.
  std::string huge = pattern(6 << 20, 5);
  const uint64_t size = huge.size(), held = 4u << 20, block = 1792;
  struct Case {
    const char* what;
    int32_t bound_units;  // 0: the server's default
    bool resumes;
  } cases[] = {
      {"default bound, a new file", 0, false},
      {"default bound, a resume", 0, true},
      {"a bound of 1 MiB, a new file", 4096, false},
      {"a bound of 1 MiB, a resume", 4096, true},
  };
  for (const Case& c : cases) {
    f.stop();
    ServerOptions o;  // at full speed: the bound is what holds the stream back
    if (c.bound_units) o.limits.pre_request_units = c.bound_units;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"huge.bin", huge}}, o));
    ASSERT_EQ(0, client_login(&f, &login));
    tc = TransferClient{};
    tc.f = &f;
    tc.client_id = login.client_id;
    tc.key = transfer_key_of(f, login.client_id);
    ASSERT_NE(0u, tc.ask(entry("huge.bin"), huge)) << c.what;
    if (c.resumes) {
      for (size_t i = 0; i < held / 2048; i++) tc.bitmap[i] = 0xff;
      memcpy(&tc.data[0], huge.data(), held);
    }
    // The client's first request comes 500 ms after the answer.
    for (int i = 0; i < 450; i++) tc.take(f.pump(1));
    // The default bound lets a first file of 6 MiB go out whole.
    uint64_t bound = c.bound_units ? (uint64_t)c.bound_units * 256 : size;
    EXPECT_LE(tc.blocks * block, bound + block) << c.what;
    EXPECT_GE(tc.blocks * block, bound) << c.what;
    tc.take(tc.send(tc.request()));
    tc.run(0, 10000);
    EXPECT_TRUE(tc.ended) << c.what;
    EXPECT_TRUE(tc.data == tc.expected) << c.what;
    EXPECT_EQ(1u, f.server.update.transfers_done) << c.what;
    // Lossless, nothing is sent twice: what went beyond the bytes the client lacked is the
    // part of its prefix that the stream reached before the first request.
    uint64_t lacking = size - (c.resumes ? held : 0);
    uint64_t wasted = c.resumes ? std::min(bound, held) : 0;
    EXPECT_LE(tc.blocks * block, lacking + wasted + 2 * block) << c.what;
    EXPECT_GE(tc.blocks * block + block, lacking + wasted) << c.what;
    EXPECT_EQ(0u, f.server.update.units_resent + f.server.update.units_blind) << c.what;
  }
}

TEST_F(UpdateRoleTest, ASmallFileGoesOutWithItsAnswer) {
  f.stop();
  std::string first = pattern(100000, 7), small = pattern(40000, 8);
  ServerOptions o;  // the default start rate: its bucket holds two milliseconds, 64 kB
  ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"first.bin", first}, {"small.bin", small}}, o));
  ASSERT_EQ(0, client_login(&f, &login));
  tc.client_id = login.client_id;
  tc.key = transfer_key_of(f, login.client_id);
  ASSERT_NE(0u, tc.ask(entry("first.bin"), first));
  tc.run(0, 10000);
  ASSERT_TRUE(tc.ended);
  // The next file's DataBlocks come with its answer, before any pump: every unit of it.
  uint64_t before = tc.blocks;
  ASSERT_NE(0u, tc.ask(entry("small.bin"), small));
  EXPECT_EQ(before + (small.size() + 1791) / 1792, tc.blocks);
  EXPECT_TRUE(tc.data == tc.expected);
  tc.run(0, 2000);
  EXPECT_TRUE(tc.ended);
  EXPECT_EQ(0u, f.server.update.units_resent + f.server.update.units_blind);
  // A request that replaces a live transfer gets its answer alone: the stream follows at
  // the pump, so a client repeating its requests gets no burst for each.
  ASSERT_NE(0u, tc.ask(entry("first.bin"), first));
  before = tc.blocks;
  ASSERT_NE(0u, tc.ask(entry("small.bin"), small));
  EXPECT_EQ(before, tc.blocks);
  tc.run(0, 2000);
  EXPECT_TRUE(tc.ended);
  EXPECT_TRUE(tc.data == tc.expected);
}

TEST_F(UpdateRoleTest, MalformedBlockRequestsAreDropped) {
  uint32_t id = tc.ask(entry("data\\film.bin"), FILM);
  ASSERT_NE(0u, id);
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
    auto got = tc.send(make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, tc.client_id, DEFAULT_UPDATE_ID, req, tc.key));
    EXPECT_TRUE(got.empty()) << c.what;
  }
  // The all-received request is answered with the end (twice, against loss), each time.
  std::vector<uint8_t> done(14);
  store_u32(&done[0], id);
  store_u32(&done[8], 300000);
  for (int i = 0; i < 2; i++) {
    auto got = tc.send(make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, tc.client_id, DEFAULT_UPDATE_ID, done, tc.key));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(TYPE_TRANSFER_END, header_type(open_captured(got[0], tc.key).data()));
  }
}

TEST_F(UpdateRoleTest, SilentAfterNBlocksAnswersNothing) {
  f.server.options.faults.silent_after = 3;
  ASSERT_NE(0u, tc.ask(entry("data\\film.bin"), FILM));
  tc.run(0, 100);
  EXPECT_EQ(3u, tc.blocks);
  EXPECT_TRUE(f.deliver(login_probe(f.server.releases.current->release.digest)).empty());
}

}  // namespace
