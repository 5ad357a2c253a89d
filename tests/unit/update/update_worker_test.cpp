// The state machine from set-up to its end, against the scripted servers: the codes and
// texts the user sees, the probe path, the failed passes and the failed runs.
#include "update_worker.h"
#include <gtest/gtest.h>
#include <cstring>
#include "launcher_state.h"
#include "os_process.h"
#include "status_board.h"
#include "text16.h"
#include "update_context.h"
#include "update_fixture.h"
#include "worker_random.h"
#include <zelk_settings.h>

namespace {

// Runs whole update cycles in one process against a fake network, a virtual clock and a temporary
// profile folder. SetUp registers the entry host, clears the status board and starts the sockets;
// a test then lays down files, publishes a release or switches off some of the server's answers
// before it calls update_cycle. The outcome is read from the return value, the status code, the
// server's counters and the files left in the profile. The update context, the launcher state and
// the status board are globals, so what one cycle leaves there can be seen by the next.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    worker_random_seed(5);
    status_reset();
    ASSERT_EQ(0, winsock_start());
  }
  void TearDown() override { worker_teardown(); }
  // Lays the release down as already installed: its image as resources.dat and each file under its
  // own name. No stamp is written, so the probe path also needs fresh_stamp.
  void install(const Release& r) {
    profile.write("resources.dat", r.image);
    for (auto& f : r.files) profile.write(f.name, f.bytes);
  }
  // Stores a stamp sealed at the current virtual time. stamp_seal leaves the key inside memory and
  // puts the digest into file, so it is file that goes to disk.
  void fresh_stamp() {
    UpgradeStamp memory{}, file;
    stamp_seal(&memory, zelk_settings::STAMP_KEY, (int32_t)clock.wall(), &file);
    profile.write("upgrade.dat", Bytes(file.bytes, file.bytes + STAMP_SIZE));
  }
  // Folds runs of equal codes in the server's board: 5, 5, 20 becomes 5, 20, while 5, 20, 5 keeps
  // all three entries.
  std::vector<int> codes() {
    std::vector<int> out;
    for (auto& b : server.board)
      if (out.empty() || out.back() != b.first) out.push_back(b.first);
    return out;
  }
  // The order matters: net takes the clock's address and server takes net, so each must be built
  // before its user and destroyed after it.
  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
  FakeUpdateServer server{net, entry_ip()};
  Bytes launcher = pattern_bytes(5000, 77);
};

} // namespace

TEST_F(Worker, UpToDateClientProbesOnceAndStarts) {
  Release r = make_release({{"zelk.exe", launcher}, {"a.dat", pattern_bytes(900, 1)}});
  install(r);
  fresh_stamp();
  server.probe_verdict = 1;
  EXPECT_EQ(0, update_cycle());
  EXPECT_EQ(1, server.probes);
  EXPECT_EQ(0, server.hellos);
  EXPECT_EQ(5, status_code());  // update_thread then sets 100
  EXPECT_EQ(0, memcmp(update_context.manifest_digest, r.digest, 16));
}

TEST_F(Worker, CurrentDigestGetsAServerListAndANewStamp) {
  Release r = make_release({{"zelk.exe", launcher}});
  install(r);
  server.publish(r, {7});
  EXPECT_EQ(0, update_cycle());  // no stamp: straight to the login
  EXPECT_EQ(0, server.probes);
  EXPECT_EQ(1, server.version_reports);
  EXPECT_EQ(0, memcmp(server.reported_digest, r.digest, 16));
  EXPECT_EQ(90, status_code());
  EXPECT_EQ((size_t)STAMP_SIZE, profile.read("upgrade.dat").size());
  // The 90 read above is absent here, so it was set after the server's last entry.
  EXPECT_EQ((std::vector<int>{5, 20}), codes());
}

TEST_F(Worker, FreshInstallFetchesEverythingIntoItsFolders) {
  Release r = make_release({{"zelk.exe", launcher},
                            {"zelken.dll", pattern_bytes(70000, 2)},
                            {"films\\posters\\a.png", pattern_bytes(3000, 3)}});
  profile.write("zelk.exe", launcher);  // the running launcher is current
  server.publish(r, {7});
  const wchar16 channel[] = ZTEXT("-silent chan.abcdefghijklmnopabcdefghijklmnop");
  text16_copy(launcher_state.command_line, COMMAND_LINE_UNITS, channel);
  EXPECT_EQ(0, update_cycle());
  EXPECT_EQ(80, status_code());
  EXPECT_EQ(r.files[1].bytes, profile.read("zelken.dll"));
  EXPECT_EQ(r.files[2].bytes, profile.read("films/posters/a.png"));
  EXPECT_EQ(r.image, profile.read("resources.dat"));
  // Each letter from a to p in the channel text stands for one hex digit, 0 to F: "ab" gives 0x01
  // and "op" gives 0xEF, so 32 letters fill the 16 bytes.
  const uint8_t from_channel[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, memcmp(server.reported_digest, from_channel, 16));
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  char utf8[64];
  text16_to_utf8(utf8, sizeof utf8, text);
  EXPECT_STREQ("正在启动", utf8);
  // The command line is global; left in place, the channel would carry over into later tests.
  launcher_state.command_line[0] = 0;
}

TEST_F(Worker, FiveFailedPassesFailTheRunAndTheNextCycleStartsAfresh) {
  Release r = make_release({{"zelk.exe", launcher}, {"a.dat", pattern_bytes(900, 1)}});
  install(r);
  profile.write("a.dat", {1});  // differs: the digest reported is FF x 8, 00 x 8
  server.publish(r, {7});
  // Server 7 is the only one published, so while it refuses no pass can repair a.dat.
  server.refuse[7] = true;
  EXPECT_EQ(-1, update_cycle());
  EXPECT_EQ(1, status_code());
  EXPECT_EQ(5, server.version_reports);
  const uint8_t differs[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, memcmp(server.reported_digest, differs, 16));
  // The retry text as the next report went out: 0/5 after the first failure ... 4/5.
  std::vector<std::string> texts;
  for (auto& b : server.board)
    if (b.second.rfind("更新失败", 0) == 0 && (texts.empty() || texts.back() != b.second)) texts.push_back(b.second);
  // Five reports can show only four texts: the second goes out under 0/5 and the fifth under 3/5.
  // What follows the fifth failure has no later report to record it.
  EXPECT_EQ((std::vector<std::string>{"更新失败，再次尝试 0/5", "更新失败，再次尝试 1/5",
                                      "更新失败，再次尝试 2/5", "更新失败，再次尝试 3/5"}),
            texts);
  EXPECT_EQ(5, update_context.failed_passes);  // the failing run is torn down, not cleared
  server.refuse[7] = false;
  // The count is still 5 when this cycle begins, so success shows that a new run does not continue
  // the old count.
  EXPECT_EQ(0, update_cycle());
  EXPECT_EQ(0, update_context.failed_passes);
  EXPECT_EQ(r.files[1].bytes, profile.read("a.dat"));
}

TEST_F(Worker, NoAnnouncementWithOneEntryFailsTheRun) {
  server.answer_version = false;
  uint32_t begin = clock.now();
  EXPECT_EQ(-1, update_cycle());
  EXPECT_EQ(1, status_code());
  EXPECT_EQ(6, server.version_reports);  // one report, resent until its deadline
  // Then 60 (no entry left) and the failed run's 1.
  EXPECT_GE(clock.now() - begin, 15000u);
}

TEST_F(Worker, FailedLoginFailsTheRun) {
  server.answer_login = false;
  uint32_t begin = clock.now();
  EXPECT_EQ(-1, update_cycle());
  // Time is virtual, so the wait can be checked to the exact millisecond.
  EXPECT_EQ(15000u + 1u, clock.now() - begin);  // the login's deadline and the 1 ms pause
  EXPECT_EQ(5, server.hellos);
  EXPECT_EQ(1, status_code());
}

TEST_F(Worker, NoProfileFolderEndsTheThread) {
  // Both variables are removed so that neither can supply a folder; -2 tells this end apart from
  // the -1 of a failed run.
  os_setenv("USERPROFILE", nullptr);
  os_setenv("HOME", nullptr);
  EXPECT_EQ(-2, update_cycle());
}
