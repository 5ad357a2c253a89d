// The two announcements, the launcher entry rule and overwriting busy files.
#include "announcement.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <cstring>
#include "manifest.h"
#include "message.h"
#include "os_file.h"
#include "overwrite.h"
#include "update_fixture.h"
#include "update_worker.h"
#include "worker_random.h"
#include <zelk_settings.h>

namespace {

class Announcement : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    worker_random_seed(11);
    ASSERT_EQ(0, worker_setup());
  }
  void TearDown() override { worker_teardown(); }
  Bytes notice(uint16_t type, const Bytes& body) {
    return make_server_message(FLAGS_SEALED_REPLY, KIND_VERSION, type, 0, 0, 0, body);
  }
  Bytes manifest_notice(std::vector<uint32_t> ids, const Bytes& image, uint8_t count_byte = 0) {
    Bytes b = {1, 0, 0, 0, count_byte ? count_byte : (uint8_t)ids.size()};
    for (uint32_t id : ids)
      for (int i = 0; i < 4; i++) b.push_back((uint8_t)(id >> (8 * i)));
    b.push_back((uint8_t)image.size());
    b.push_back((uint8_t)(image.size() >> 8));
    b.insert(b.end(), image.begin(), image.end());
    return notice(TYPE_MANIFEST_NOTICE, b);
  }
  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
};

} // namespace

TEST_F(Announcement, ServerListCopiesTheSessionEndpointForAddressZero) {
  update_context.session.endpoint = ServerEndpoint{1, FakeNet::ip("10.0.0.5"), FakeNet::port(7000)};
  Bytes body = {2, 0, 10, 0, 0, 9, 0x1F, 0x40, 3, 0, 0, 0, 0, 0, 0, 0, 7, 0};
  Bytes m = notice(TYPE_SERVER_LIST_NOTICE, body);
  ASSERT_EQ(0, on_server_list_notice(m.data(), (int)m.size()));
  ASSERT_EQ(2, update_context.announced_server_count);
  const ServerEndpoint& a = update_context.announced_servers[0];
  EXPECT_EQ(3, a.kind);
  EXPECT_EQ(0, memcmp(&a.address, body.data() + 2, 4));  // stored as it came
  EXPECT_EQ(0, memcmp(&a.port, body.data() + 6, 2));
  const ServerEndpoint& b = update_context.announced_servers[1];
  EXPECT_EQ(FakeNet::ip("10.0.0.5"), b.address);  // the whole record is the session's
  EXPECT_EQ(FakeNet::port(7000), b.port);
  EXPECT_EQ(1, b.kind);
  EXPECT_EQ((size_t)STAMP_SIZE, profile.read("upgrade.dat").size());  // the stamp is written

  Bytes zero = notice(TYPE_SERVER_LIST_NOTICE, {0, 0});
  EXPECT_EQ(-1, on_server_list_notice(zero.data(), (int)zero.size()));
  Bytes cut = notice(TYPE_SERVER_LIST_NOTICE, {2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(-1, on_server_list_notice(cut.data(), (int)cut.size()));
}

TEST_F(Announcement, ManifestNoticeStoresTheImageAndShufflesNonZeroIds) {
  Release r = make_release({{"zelk.exe", pattern_bytes(100, 1)}, {"a", pattern_bytes(200, 2)}});
  profile.write("zelk.exe", r.files[0].bytes);  // the launcher already matches
  Bytes m = manifest_notice({0, 7, 0, 9}, r.image);
  ASSERT_EQ(1, on_manifest_notice(m.data(), (int)m.size()));
  EXPECT_EQ(r.image, profile.read("resources.dat"));
  ASSERT_EQ(2, update_context.update_server_count);
  std::vector<uint32_t> ids(update_context.update_server_ids, update_context.update_server_ids + 2);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<uint32_t>{7, 9}), ids);
  EXPECT_EQ(1, update_context.pending_count);
  EXPECT_STREQ("zelk.exe", update_context.manifest_entries[0].name);  // matched: unchanged

  Bytes all_zero = manifest_notice({0, 0}, r.image);
  ASSERT_EQ(1, on_manifest_notice(all_zero.data(), (int)all_zero.size()));
  EXPECT_EQ(0, update_context.update_server_count);
}

TEST_F(Announcement, MalformedManifestNoticesAreRefused) {
  Release r = make_release({{"zelk.exe", pattern_bytes(100, 1)}});
  Bytes bad_image = r.image;
  bad_image[40] ^= 1;
  Bytes wrong_format = manifest_notice({7}, r.image);
  wrong_format[16] = 2;
  Bytes short_image = manifest_notice({7}, r.image);
  short_image.resize(short_image.size() - 1);
  Bytes cases[] = {
      manifest_notice({7}, r.image, 0x80),  // a count byte of 128 is negative
      manifest_notice({}, r.image),          // count 0
      wrong_format,
      short_image,
      manifest_notice({7}, bad_image),
      notice(TYPE_MANIFEST_NOTICE, {1, 0, 0, 0, 3, 7, 0, 0, 0}),  // ids cut short
  };
  for (auto& m : cases) EXPECT_EQ(-1, on_manifest_notice(m.data(), (int)m.size()));
  EXPECT_FALSE(profile.exists("resources.dat"));
}

TEST_F(Announcement, LauncherEntryRule) {
  Bytes launcher = pattern_bytes(4000, 5);
  Release r = make_release({{"zelk.exe", launcher}, {"a", pattern_bytes(10, 6)}});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  EXPECT_EQ(2, update_context.pending_count);
  apply_launcher_rule();
  EXPECT_STREQ("zelk.exe.n.exe", update_context.manifest_entries[0].name);
  EXPECT_EQ(0, update_context.manifest_entries[0].status);
  EXPECT_EQ(2, update_context.pending_count);

  // A replacement that is already there and matches counts as done.
  profile.write("zelk.exe.n.exe", launcher);
  ASSERT_EQ(1, check_local_files());
  apply_launcher_rule();
  EXPECT_EQ(ENTRY_DONE, update_context.manifest_entries[0].status);
  EXPECT_EQ(1, update_context.pending_count);
}

TEST_F(Announcement, OpenForOverwriteHandlesReadOnlyAndBusyFiles) {
  profile.write("ro.txt", {1, 2, 3});
  make_read_only(profile.path("ro.txt"));
  std::string ro = profile.path("ro.txt");
  OsFile f = open_for_overwrite(ro.c_str());
  ASSERT_NE(OS_NO_FILE, f);
  EXPECT_EQ(0, os_file_size(f));
  os_close(f);
  EXPECT_FALSE(profile.exists("ro.txt_del.0"));

  // A file in use: held open by a reader that lets it be moved but not written.
  profile.write("busy.txt", {4, 5});
  profile.write("busy.txt_del.0", {9});  // taken: the next free digit is used
  std::string busy = profile.path("busy.txt");
  OsFile holder = os_open(busy.c_str(), OS_READ | OS_SHARE_READ | OS_SHARE_DELETE);
  ASSERT_NE(OS_NO_FILE, holder);
  f = open_for_overwrite(busy.c_str());
  ASSERT_NE(OS_NO_FILE, f);
  os_close(f);
  os_close(holder);
  EXPECT_EQ((Bytes{9}), profile.read("busy.txt_del.0"));
  EXPECT_EQ((Bytes{4, 5}), profile.read("busy.txt_del.1"));
  EXPECT_TRUE(profile.exists("busy.txt"));
  EXPECT_TRUE(profile.read("busy.txt").empty());

  // Nothing can be opened or moved: OS_NO_FILE.
  std::string nowhere = profile.data + "/missing-folder/x.txt";
  EXPECT_EQ(OS_NO_FILE, open_for_overwrite(nowhere.c_str()));
}

TEST_F(Announcement, ParentFoldersAreMadeForNewFiles) {
  std::string p = profile.path("new\\deeper\\file.bin");
  EXPECT_EQ(0, make_parent_folders((profile.data + "\\new\\deeper\\file.bin").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(profile.data + "/new/deeper"));
  (void)p;
}
