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

TEST_F(Announcement, AManifestAgainstTheNameRulesIsNeitherStoredNorUsed) {
  for (const char* name : {"con.txt", "upgrade.dat", "x.zelk-new", "A.BIN"}) {
    Bytes image = raw_manifest_image({{"zelk.exe", pattern_bytes(10, 1)}, {"a.bin", pattern_bytes(10, 2)},
                                      {name, pattern_bytes(10, 3)}});
    Bytes m = manifest_notice({7}, image);
    EXPECT_EQ(-1, on_manifest_notice(m.data(), (int)m.size())) << name;
  }
  EXPECT_FALSE(profile.exists("resources.dat"));
}

// A release whose paths do not fit this user's data folder is refused with a message (exit
// code 1) before anything is written; no name is ever cut to make it fit.
TEST_F(Announcement, PathsTooLongForTheDataFolderAreRefusedWithAMessage) {
  Release old = make_release({{"zelk.exe", pattern_bytes(10, 1)}});
  profile.write("resources.dat", old.image);
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {std::string(120, 'n'), pattern_bytes(10, 2)}});
  std::string folder = update_context.data_dir;
  folder.resize(140, 'x');
  strcpy(update_context.data_dir, folder.c_str());
  Bytes m = manifest_notice({7}, r.image);
  EXPECT_EXIT(on_manifest_notice(m.data(), (int)m.size()), ::testing::ExitedWithCode(1), "路径过长");
  EXPECT_EQ(old.image, profile.read("resources.dat"));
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

