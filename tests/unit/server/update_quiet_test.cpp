// What the update role costs for clients that do not keep up their side, in virtual time:
// the protocol thread's wake-ups for a transfer whose address never proves itself, and the
// bytes that still go to a client after its last word.
#include <gtest/gtest.h>

#include <algorithm>

#include "message.h"
#include "server_fixture.h"

namespace {

const std::string SMALL = pattern(300000, 11);
const std::string LARGE = pattern(24 << 20, 12);

class UpdateQuietTest : public ::testing::Test {
 protected:
  ServerFixture f;
  TransferClient tc;
  void start(double rate) {
    ServerOptions o;
    o.start_rate = rate;
    o.max_rate = rate;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"data/film.bin", SMALL}, {"large.bin", LARGE}}, o));
    LoginClient login;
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
  // Drives the pump as the event loop does, sleeping as long as each call asks, for `ms` of
  // virtual time; the number of calls (wake-ups). Stops counting at `cap`, as a loop that
  // asks for no sleep at all would never let the virtual time move.
  uint64_t wake_ups(uint32_t ms, uint64_t cap = 1000000) {
    uint32_t end = f.now + ms;
    uint64_t calls = 0;
    while ((int32_t)(end - f.now) > 0 && calls < cap) {
      uint32_t wait = server_pump(&f.server, f.now);
      calls++;
      f.now += std::min<uint32_t>(wait, end - f.now);
    }
    return calls;
  }
};

// Counts the echoes among what the server sent to the client.
size_t echoes_in(const std::vector<Captured>& got, const SessionKey& key) {
  size_t n = 0;
  for (const Captured& c : got) {
    auto m = open_captured(c, key);
    n += !m.empty() && header_kind(m.data()) == KIND_CONTROL && header_type(m.data()) == TYPE_ECHO;
  }
  return n;
}

TEST_F(UpdateQuietTest, AnUnprovenTransferCostsNoWakeUpsBeyondItsProbes) {
  start(32e6);
  // An idle server wakes at its own pace; that is the baseline.
  uint64_t idle = wake_ups(32000);
  ASSERT_GT(idle, 0u);
  // A file request whose echo is never answered (as from a forged source), and one datagram
  // under the client's key from an address it never proves: the transfers stay, unproven.
  tc.answer_echoes = false;
  ASSERT_NE(0u, tc.ask(entry("data\\film.bin"), SMALL));
  TransferClient other = tc;
  other.address = 0x0900007f;
  other.take(other.send(other.request()));
  ASSERT_EQ(1u, f.server.update.transfers.size());
  f.sent.clear();
  uint64_t with_transfer = wake_ups(32000);
  EXPECT_LE(with_transfer, idle) << "an unproven transfer woke the protocol thread " << with_transfer << " times";
  // And nothing went out for it meanwhile: no probe is due to an address that has not proven itself.
  EXPECT_TRUE(f.sent.empty());
}

TEST_F(UpdateQuietTest, AProvenTransferWhoseClientVanishedWakesOnlyForItsThinningProbes) {
  start(2e6);
  ASSERT_NE(0u, tc.ask(entry("large.bin"), LARGE));
  tc.run(0, 600);
  ASSERT_GT(tc.blocks, 0u);
  uint64_t idle_pace = 32000 / 50;  // the idle server's own wake-ups in that time
  f.sent.clear();
  uint64_t calls = wake_ups(32000);
  size_t echoes = echoes_in(f.sent, tc.key);
  // The echoes thin out to one a second, and the pings come once a second: well under a
  // hundred of each in half a minute, and the wake-ups follow them.
  EXPECT_LE(echoes, 60u);
  EXPECT_LE(calls, idle_pace + 2 * 60 + 100) << calls << " wake-ups, " << echoes << " echoes";
}

// Sealed bytes the captured datagrams hold, for one address.
uint64_t bytes_to(const std::vector<Captured>& got, uint32_t address, uint16_t port) {
  uint64_t n = 0;
  for (const Captured& c : got) n += c.address == address && c.port == port ? c.bytes.size() : 0;
  return n;
}

class VanishedClientTest : public UpdateQuietTest, public ::testing::WithParamInterface<double> {};

TEST_P(VanishedClientTest, GetsAtMostOneMebibyteAfterItsLastWord) {
  start(GetParam());
  ASSERT_NE(0u, tc.ask(entry("large.bin"), LARGE));
  // A client's first file streams at the full rate from the start; the client answers the
  // echoes for 18 ms, then says nothing at all.
  tc.run(0, 10);
  uint64_t before = tc.blocks;
  for (int i = 0; i < 8; i++) {
    f.sent.clear();
    server_pump(&f.server, f.now);
    tc.take(f.sent);
    f.now++;
  }
  ASSERT_FALSE(tc.ended);
  // At the higher rates those 8 ms alone carry more than the bound.
  ASSERT_GT((double)(tc.blocks - before) * SEALED_BLOCK_BYTES, std::min(GetParam() * 0.004, 1.0 * (1 << 20)))
      << "the stream never ran at its rate";
  std::vector<Captured> after = f.pump(TRANSFER_DROP_MS);
  server_housekeeping(&f.server, f.now);
  after.insert(after.end(), f.sent.begin(), f.sent.end());
  uint64_t got = bytes_to(after, tc.address, tc.port);
  EXPECT_LE(got, 1u << 20) << got << " bytes after the last word";
  EXPECT_TRUE(f.server.update.transfers.empty());
}

TEST_P(VanishedClientTest, AClientThatKeepsAnsweringIsNotHeldBackByTheBound) {
  start(GetParam());
  ASSERT_NE(0u, tc.ask(entry("large.bin"), LARGE));
  tc.run(0, 10);
  // 40 ms of stream to a client that answers every echo at once: it gets close to the rate,
  // however little the bound lets go out past its last word.
  uint64_t before = tc.blocks;
  for (int i = 0; i < 40 && !tc.ended; i++) {
    f.sent.clear();
    server_pump(&f.server, f.now);
    tc.take(f.sent);
    f.now++;
  }
  double bytes = (double)(tc.blocks - before) * SEALED_BLOCK_BYTES;
  EXPECT_GE(bytes, 0.7 * GetParam() * 0.040) << bytes / 0.040 / 1e6 << " MB/s";
}

// Rates where a few milliseconds of stream are more than the bound, and one where they are not.
INSTANTIATE_TEST_SUITE_P(Rates, VanishedClientTest, ::testing::Values(20e6, 100e6, 200e6, 400e6));

}  // namespace
