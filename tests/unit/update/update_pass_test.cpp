// The update pass over several servers, connect answers, the commit and the restart rule.
#include "update_pass.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <cstring>
#include "announcement.h"
#include "manifest.h"
#include "message.h"
#include "os_file.h"
#include "status_board.h"
#include "text16.h"
#include "update_fixture.h"
#include "update_worker.h"
#include <zelk_settings.h>

namespace {

std::string board_text() {
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  char utf8[128];
  text16_to_utf8(utf8, sizeof utf8, text);
  return utf8;
}

class UpdatePass : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    ASSERT_EQ(0, worker_setup());
    update_context.session.key = server.session_key;
    update_context.session.peer_id = FakeUpdateServer::LOGIN_ID;
    update_context.session.endpoint = ServerEndpoint{1, entry_ip(), FakeNet::port(entry_port())};
    update_context.client_id = FakeUpdateServer::CLIENT_ID;
  }
  void TearDown() override { worker_teardown(); }
  // The release, stored and checked as an announcement would, with the servers in order.
  void announce(const Release& r, std::vector<uint32_t> ids) {
    server.publish(r, ids);
    profile.write("resources.dat", r.image);
    ASSERT_GE(check_local_files(), 0);
    apply_launcher_rule();
    free(update_context.update_server_ids);
    update_context.update_server_ids = (uint32_t*)calloc(ids.size() + 1, 4);
    if (!ids.empty()) memcpy(update_context.update_server_ids, ids.data(), ids.size() * 4);
    update_context.update_server_count = (int)ids.size();
  }
  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
  FakeUpdateServer server{net, entry_ip()};
};

std::vector<ReleaseFile> eight_files(const Bytes& launcher) {
  std::vector<ReleaseFile> files = {{"zelk.exe", launcher}};
  for (int i = 1; i < 8; i++) files.push_back({"data\\f" + std::to_string(i), pattern_bytes(3000 + 500 * i, i)});
  return files;
}

} // namespace

TEST_F(UpdatePass, NothingPendingNeedsNoServer) {
  Release r = make_release({{"zelk.exe", pattern_bytes(100, 1)}});
  profile.write("zelk.exe", r.files[0].bytes);
  announce(r, {});
  status_set_code(33);
  EXPECT_EQ(0, run_update_pass());
  EXPECT_EQ(33, status_code());
  EXPECT_TRUE(server.connects.empty());
}

TEST_F(UpdatePass, ServersTakeOverWhereTheLastOneFailed) {
  Bytes launcher = pattern_bytes(2000, 50);
  Release r = make_release(eight_files(launcher));
  profile.write("zelk.exe", launcher);  // no replacement needed
  // The first refuses, the second falls silent inside entry 5, the third serves the rest.
  announce(r, {3, 4, 5});
  server.refuse[3] = true;
  int blocks_before_five = 0;
  // The scripted server sends each 2048-byte block as seven units and one.
  for (int i = 1; i < 5; i++) {
    int units = (int)((r.files[i].bytes.size() + 255) / 256);
    blocks_before_five += units / 8 * 2 + (units % 8 ? 1 : 0);
  }
  server.silent_after[4] = blocks_before_five + 1;
  EXPECT_EQ(0, run_update_pass());
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), server.connects);
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; i++) expected.push_back("4:data\\f" + std::to_string(i));
  for (int i = 5; i <= 7; i++) expected.push_back("5:data\\f" + std::to_string(i));
  EXPECT_EQ(expected, server.file_requests);
  for (int i = 1; i < 8; i++) EXPECT_EQ(r.files[i].bytes, profile.read("data/f" + std::to_string(i))) << i;
  EXPECT_EQ("更新完毕", board_text());
  EXPECT_EQ(7, update_context.done_count);
}

// An empty entry is written as an empty file without a transfer (a server may list one):
// with nothing else to fetch the pass needs no server at all.
TEST_F(UpdatePass, EmptyEntriesAreWrittenWithoutATransfer) {
  Bytes launcher = pattern_bytes(2000, 50);
  Release r = make_release({{"zelk.exe", launcher}, {"logs\\empty.log", {}}, {"b.txt", {}}});
  profile.write("zelk.exe", launcher);
  profile.write("b.txt", {1, 2, 3});  // an empty entry replaces a file that is not empty
  announce(r, {});
  EXPECT_EQ(2, update_context.pending_count);
  EXPECT_EQ(0, run_update_pass());
  EXPECT_TRUE(server.connects.empty());
  EXPECT_TRUE(profile.exists("logs/empty.log"));
  EXPECT_TRUE(profile.read("logs/empty.log").empty());
  EXPECT_TRUE(profile.exists("b.txt"));
  EXPECT_TRUE(profile.read("b.txt").empty());
  EXPECT_EQ("更新完毕", board_text());
  // The next check finds both in place.
  EXPECT_EQ(0, check_local_files());
}

TEST_F(UpdatePass, AnEmptyEntryAmongOthersIsNeverAskedFor) {
  Bytes launcher = pattern_bytes(2000, 50);
  Release r = make_release({{"zelk.exe", launcher}, {"a.bin", pattern_bytes(3000, 1)}, {"empty", {}},
                            {"c.bin", pattern_bytes(4000, 2)}});
  profile.write("zelk.exe", launcher);
  announce(r, {3});
  EXPECT_EQ(0, run_update_pass());
  EXPECT_EQ((std::vector<std::string>{"3:a.bin", "3:c.bin"}), server.file_requests);
  EXPECT_TRUE(profile.exists("empty"));
  EXPECT_EQ(r.files[3].bytes, profile.read("c.bin"));
  EXPECT_EQ(3, update_context.done_count);
}

// The disk fills up while a file is committed: the user is told, the process ends (exit
// code 1), and the previous file is as it was, not cut short.
TEST_F(UpdatePass, AFullDiskIsToldAndLeavesThePreviousFileWhole) {
  Bytes old_content = pattern_bytes(4000, 7);
  Bytes content = pattern_bytes(5000, 3);
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"zelken.dll", content}});
  profile.write("resources.dat", r.image);
  profile.write("zelken.dll", old_content);
  ASSERT_EQ(1, check_local_files());
  ManifestEntry* e = &update_context.manifest_entries[1];
  e->buffer = block_buffer_acquire(block_buffer_create((int32_t)content.size()));
  memcpy(e->buffer->data, content.data(), content.size());
  OsFileFault full{[](void*, OsFile, int) { return OS_DISK_FULL; }, nullptr};
  os_file_fault_install(&full);
  EXPECT_EXIT(commit_entry(e), ::testing::ExitedWithCode(1), "磁盘空间不足.*zelken.dll");
  os_file_fault_install(nullptr);
  EXPECT_EQ(old_content, profile.read("zelken.dll"));
  EXPECT_FALSE(profile.exists("zelken.dll.zelk-new"));
}

TEST_F(UpdatePass, ProgressBeforeEachEntryAndRunningOutOfServers) {
  Release r = make_release(eight_files(pattern_bytes(2000, 50)));
  profile.write("zelk.exe", r.files[0].bytes);
  profile.write("data/f1", r.files[1].bytes);
  profile.write("data/f2", r.files[2].bytes);
  announce(r, {3});
  server.refuse[3] = true;
  update_context.done_count = 2;
  EXPECT_EQ(-1, run_update_pass());
  EXPECT_EQ(60, status_code());  // (2 + 1) * 100 / 5
  EXPECT_EQ("正在检查 3/5", board_text());
}

TEST_F(UpdatePass, ConnectAnswersForOtherIdsAreIgnored) {
  Session t;
  session_init(&t);
  // Answers arrive for id 9 while id 3 is asked: an accept for 9 empties the session, a
  // refusal for 9 is ignored; the wait runs out.
  Bytes accept = {0, 9, 0, 0, 0, 10, 0, 1, 2, 0x23, 0x28, 1, 0};
  accept.insert(accept.end(), 20, 7);
  t.peer_id = 77;
  EXPECT_EQ(-1, on_connect_accept(&t, 3, make_server_message(0, 4, 10, 0, 0, 0, accept).data(), 16 + 33));
  EXPECT_EQ(0u, t.peer_id);
  EXPECT_EQ(0, on_connect_refuse(3, make_server_message(0, 4, 12, 0, 0, 0, {9, 0, 0, 0, 'x', 0}).data(), 22));
  EXPECT_EQ(1, on_connect_refuse(9, make_server_message(0, 4, 12, 0, 0, 0, {9, 0, 0, 0, 'x', 0}).data(), 22));
  EXPECT_EQ(0, on_connect_refuse(9, make_server_message(0, 4, 12, 0, 0, 0, {9, 0, 0, 0, 'x'}).data(), 21));
  // Cut short: emptied, not granted.
  Bytes full = make_server_message(0, 4, 10, 0, 0, 0, accept);
  EXPECT_EQ(-1, on_connect_accept(&t, 9, full.data(), 16 + 20));
  EXPECT_EQ(0, on_connect_accept(&t, 9, full.data(), 16 + 33));
  EXPECT_EQ(9u, t.peer_id);
  EXPECT_EQ(0, memcmp(&t.endpoint.address, accept.data() + 5, 4));
  EXPECT_EQ(0, memcmp(&t.endpoint.port, accept.data() + 9, 2));
  EXPECT_EQ(1, t.endpoint.kind);
  session_release(&t);

  Session u;
  session_init(&u);
  uint32_t begin = clock.now();
  EXPECT_EQ(-1, connect_update_server(&u, 42));  // unknown: the server refuses it
  EXPECT_LT(clock.now() - begin, 15000u);
  session_release(&u);
}

TEST_F(UpdatePass, CommitOverwritesReadOnlyAndBusyFilesAndChecksThem) {
  Bytes content = pattern_bytes(5000, 3);
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"ro.bin", content}, {"busy.bin", content}});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  profile.write("ro.bin", {1, 2});
  make_read_only(profile.path("ro.bin"));
  // A file in use: held open by a reader that lets it be moved but not written.
  profile.write("busy.bin", {3, 4});
  OsFile holder = os_open(profile.path("busy.bin").c_str(), OS_READ | OS_SHARE_READ | OS_SHARE_DELETE);
  ASSERT_NE(OS_NO_FILE, holder);
  for (int i : {1, 2}) {
    ManifestEntry* e = &update_context.manifest_entries[i];
    e->buffer = block_buffer_acquire(block_buffer_create((int32_t)content.size()));
    memcpy(e->buffer->data, content.data(), content.size());
    EXPECT_EQ(0, commit_entry(e)) << i;
  }
  os_close(holder);
  EXPECT_EQ(content, profile.read("ro.bin"));
  EXPECT_EQ(content, profile.read("busy.bin"));
  EXPECT_EQ((Bytes{3, 4}), profile.read("busy.bin_del.0"));
  // Wrong bytes are written but do not match: -1.
  ManifestEntry* e = &update_context.manifest_entries[1];
  e->buffer->data[0] ^= 1;
  EXPECT_EQ(-1, commit_entry(e));
}

TEST_F(UpdatePass, TransferCallbackCommitsOnlyTheWholeFile) {
  Bytes content = pattern_bytes(3000, 3);
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"a.bin", content}});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  ManifestEntry* e = &update_context.manifest_entries[1];
  e->transfer_id = 12;
  e->buffer = block_buffer_acquire(block_buffer_create(3000));
  memcpy(e->buffer->data, content.data(), content.size());
  Session t;
  session_init(&t);
  t.transfer.transfer_id = 12;
  t.transfer.buffer = block_buffer_acquire(e->buffer);
  EXPECT_EQ(-1, transfer_callback(&t, 13, e->buffer->data, 3000));  // nobody has id 13
  EXPECT_EQ(0, transfer_callback(&t, 12, e->buffer->data, 2048));   // progress only
  EXPECT_FALSE(profile.exists("a.bin"));
  EXPECT_EQ(0, transfer_callback(&t, 12, t.transfer.buffer->data, 3000));
  EXPECT_EQ(ENTRY_DONE, e->status);
  EXPECT_EQ(nullptr, e->buffer);
  EXPECT_EQ(content, profile.read("a.bin"));
  session_release(&t);
}

// The launcher entry's name as the announcement left it decides: a name of 8 bytes or more
// that ends in ".n.exe" is a replacement to start, a shorter one is not.
TEST_F(UpdatePass, RestartRule) {
  struct Case {
    const char* name;
    bool replacement;
  } cases[] = {{"zelk.exe", false}, {"x.n.exe", false}, {"zelk.exe.n.exe", true}, {"ab.n.exe", true}};
  Release r = make_release({{"zelk.exe", pattern_bytes(100, 1)}});
  profile.write("resources.dat", r.image);
  for (auto& c : cases) {
    ASSERT_GE(check_local_files(), 0);
    strcpy(update_context.manifest_entries[0].name, c.name);
    // A replacement whose file is missing or altered is never started.
    EXPECT_EQ(c.replacement ? -1 : 0, relaunch_if_replaced()) << c.name;
  }
}

// The launcher's entry after the announcement's rule: its replacement name, with `copy`
// there under that name.
void fetched_replacement(TempProfile& profile, const Bytes& copy) {
  Release r = make_release({{"zelk.exe", copy}});
  profile.write("resources.dat", r.image);
  profile.write("zelk.exe.n.exe", copy);
  ASSERT_EQ(1, check_local_files());
  apply_launcher_rule();
  ASSERT_EQ(ENTRY_DONE, update_context.manifest_entries[0].status);
  ASSERT_STREQ("zelk.exe.n.exe", update_context.manifest_entries[0].name);
}

TEST_F(UpdatePass, AMatchingReplacementThatCannotStartReportsIt) {
  fetched_replacement(profile, pattern_bytes(100, 1));  // matches, but is no program
  EXPECT_EQ(-1, relaunch_if_replaced());
  EXPECT_EQ(0, board_text().rfind("无法创建进程", 0));
}

TEST_F(UpdatePass, AlteredReplacementIsNeverStarted) {
  Bytes copy = pattern_bytes(100, 1);
  fetched_replacement(profile, copy);
  status_format("正在启动");
  Bytes altered = copy;
  altered[50] ^= 1;
  profile.write("zelk.exe.n.exe", altered);  // changed after the check
  EXPECT_EQ(-1, relaunch_if_replaced());
  EXPECT_EQ("正在启动", board_text());  // no start was even tried
}

TEST_F(UpdatePass, AFileThatCannotBeWrittenAtAllEndsTheProcess) {
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"sub\\a.bin", pattern_bytes(100, 2)}});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  profile.write("sub", {1});  // a file where the folder should be: no open, no move
  ManifestEntry* e = &update_context.manifest_entries[1];
  e->buffer = block_buffer_acquire(block_buffer_create(100));
  EXPECT_EXIT(commit_entry(e), ::testing::ExitedWithCode(1), "访问文件'.*a.bin'失败");
}
