// The upgrade stamp file, the probe's timing and verdicts, and the entry walk.
#include "entry_probe.h"
#include <gtest/gtest.h>
#include <cstring>
#include "message.h"
#include "update_context.h"
#include "update_fixture.h"
#include "update_worker.h"
#include "worker_random.h"
#include <zelk_settings.h>

namespace {

class EntryProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    worker_random_seed(7);
    ASSERT_EQ(0, winsock_start());
    ASSERT_EQ(0, worker_setup());
  }
  void TearDown() override { worker_teardown(); }

  // A stamp made `age` seconds before now.
  void stamp_aged(int64_t age) {
    UpgradeStamp memory{}, file;
    stamp_seal(&memory, zelk_settings::STAMP_KEY, (int32_t)(clock.wall() - age), &file);
    profile.write("upgrade.dat", Bytes(file.bytes, file.bytes + STAMP_SIZE));
  }
  std::vector<Datagram> probes() {
    std::vector<Datagram> out;
    for (auto& d : net.sent)
      if (d.bytes.size() == PROBE_REQUEST_LENGTH && header_type(d.bytes.data()) == TYPE_PROBE_REQUEST)
        out.push_back(d);
    return out;
  }

  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
};

} // namespace

TEST_F(EntryProbe, StampRoundTripAndDamage) {
  EXPECT_EQ(-1, load_stamp());  // no file
  ASSERT_EQ(0, save_stamp());
  Bytes file = profile.read("upgrade.dat");
  ASSERT_EQ((size_t)STAMP_SIZE, file.size());
  ASSERT_EQ(0, load_stamp());
  EXPECT_EQ((int32_t)clock.wall(), stamp_checked_at(&update_context.stamp));
  for (size_t i : {0u, 4u, 19u, 20u, 51u}) {
    Bytes altered = file;
    altered[i] ^= 0x80;
    profile.write("upgrade.dat", altered);
    EXPECT_EQ(-1, load_stamp()) << i;
  }
  profile.write("upgrade.dat", Bytes(file.begin(), file.begin() + 51));
  EXPECT_EQ(-1, load_stamp());
}

TEST_F(EntryProbe, StampAgeDecidesWhetherToProbe) {
  FakeUpdateServer server(net, entry_ip());
  server.probe_verdict = 1;
  struct Case {
    int64_t age;
    int result;
    int probes;
  } cases[] = {
      {604800, 0, 1}, {604801, 1, 0}, {-3600, 0, 1}, {-3601, 1, 0}, {0, 0, 1},
  };
  for (auto& c : cases) {
    stamp_aged(c.age);
    server.probes = 0;
    EXPECT_EQ(c.result, probe_entry()) << c.age;
    EXPECT_EQ(c.probes, server.probes) << c.age;
  }
}

TEST_F(EntryProbe, VerdictZeroMeansLogin) {
  FakeUpdateServer server(net, entry_ip());
  stamp_aged(10);
  server.probe_verdict = 0;
  EXPECT_EQ(1, probe_entry());
  server.probe_verdict = 5;
  EXPECT_EQ(0, probe_entry());
  auto sent = probes();
  ASSERT_FALSE(sent.empty());
  const uint8_t* p = sent[0].bytes.data();
  EXPECT_EQ(FLAG_ENTRY, header_flags(p));
  EXPECT_EQ(101u, header_receiver(p));
  EXPECT_EQ(1u, load_u32(p + 16));
  EXPECT_EQ(0, memcmp(p + 20, update_context.manifest_digest, 16));
}

TEST_F(EntryProbe, WithoutAnAnswerAboutFourteenProbesOneASecond) {
  stamp_aged(10);
  uint32_t start = clock.now();
  EXPECT_EQ(1, probe_entry());
  EXPECT_EQ(start + 15000, clock.now());
  auto sent = probes();
  ASSERT_EQ(14u, sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(start + 1000 * (i + 1), sent[i].sent_at);
}

TEST_F(EntryProbe, AnUnrelatedDatagramLetsOneMoreProbeGoOut) {
  stamp_aged(10);
  uint32_t start = clock.now();
  // Something else arrives at 1500 ms: that wait ends early and the next pass sends again.
  ASSERT_FALSE(net.binds.empty());
  net.send_to_client(FakeNet::ip("10.9.9.9"), 5, net.local_address, net.binds.back(),
                     Bytes(20, 0), 1500);
  EXPECT_EQ(1, probe_entry());
  auto sent = probes();
  ASSERT_EQ(15u, sent.size());
  EXPECT_EQ(start + 1000, sent[0].sent_at);
  EXPECT_EQ(start + 1500, sent[1].sent_at);
  EXPECT_EQ(start + 2500, sent[2].sent_at);
}

TEST_F(EntryProbe, NextEntryWalksTheListOnce) {
  // Set-up took the only entry already.
  EXPECT_EQ(1, update_context.entry_count);
  EXPECT_EQ(1, update_context.entry_cursor);
  EXPECT_EQ(entry_ip(), update_context.session.endpoint.address);
  EXPECT_EQ(FakeNet::port(entry_port()), update_context.session.endpoint.port);
  update_context.session.seq = 9;
  EXPECT_EQ(-1, next_entry());
  EXPECT_EQ(9, update_context.session.seq);  // unchanged when none is left
}
