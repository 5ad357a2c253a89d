// The client's entry list: parsing with buffer carry-over, the local check and leftovers.
#include "manifest.h"
#include <gtest/gtest.h>
#include <cstring>
#include "update_fixture.h"
#include "update_worker.h"
#include <zelk_settings.h>

namespace {

class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    ASSERT_EQ(0, worker_setup());
  }
  void TearDown() override { worker_teardown(); }
  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
};

} // namespace

TEST_F(Manifest, LocalCheckCountsWhatDiffers) {
  Release r = make_release({{"zelk.exe", pattern_bytes(3000, 1)},
                            {"films\\a.bin", pattern_bytes(70000, 2)},
                            {"empty.txt", {}},
                            {"b.dat", pattern_bytes(10, 3)}});
  EXPECT_EQ(-1, check_local_files());  // no resources.dat
  profile.write("resources.dat", r.image);
  profile.write("zelk.exe", r.files[0].bytes);
  profile.write("films/a.bin", r.files[1].bytes);
  profile.write("empty.txt", {});
  Bytes changed = r.files[3].bytes;
  changed[0] ^= 1;
  profile.write("b.dat", changed);
  profile.write("zelk.exe_del.0", {1});
  profile.write("zelk.exe_del.9", {1});
  EXPECT_EQ(1, check_local_files());
  EXPECT_EQ(4, update_context.manifest_count);
  EXPECT_EQ(1, update_context.pending_count);
  EXPECT_EQ(0, update_context.done_count);
  EXPECT_EQ(ENTRY_DONE, update_context.manifest_entries[0].status);
  EXPECT_EQ(ENTRY_DONE, update_context.manifest_entries[1].status);
  EXPECT_EQ(ENTRY_DONE, update_context.manifest_entries[2].status);  // an empty file matches size 0
  EXPECT_EQ(0, update_context.manifest_entries[3].status);
  EXPECT_FALSE(profile.exists("zelk.exe_del.0"));
  EXPECT_FALSE(profile.exists("zelk.exe_del.9"));
  EXPECT_EQ(0, memcmp(update_context.loaded_digest, r.digest, 16));
  uint8_t zero[16] = {};
  EXPECT_EQ(0, memcmp(update_context.manifest_digest, zero, 16));  // not all matched

  Release all = make_release({{"zelk.exe", r.files[0].bytes}});
  profile.write("resources.dat", all.image);
  EXPECT_EQ(0, check_local_files());
  EXPECT_EQ(0, memcmp(update_context.manifest_digest, all.digest, 16));
}

// A commit cut short leaves "<name>.zelk-new" beside a file: the check removes those of the
// manifest, of its entries, and of the replacement launcher even when the manifest brings
// no new launcher, and with them the rest of the check runs as before.
TEST_F(Manifest, TheNewCopiesOfACutCommitGoAtTheCheck) {
  Release r = make_release({{"zelk.exe", pattern_bytes(300, 1)}, {"films\\a.bin", pattern_bytes(700, 2)}});
  profile.write("resources.dat", r.image);
  profile.write("zelk.exe", r.files[0].bytes);
  profile.write("films/a.bin", r.files[1].bytes);
  const char* leftovers[] = {"resources.dat.zelk-new", "zelk.exe.zelk-new", "films/a.bin.zelk-new",
                             "zelk.exe.n.exe.zelk-new"};
  for (const char* name : leftovers) profile.write(name, {9});
  make_read_only(profile.path("zelk.exe.n.exe.zelk-new"));
  EXPECT_EQ(0, check_local_files());
  for (const char* name : leftovers) EXPECT_FALSE(profile.exists(name)) << name;
}

TEST_F(Manifest, RefusedImageLeavesTheListAndZeroesTheDigest) {
  Release r = make_release({{"zelk.exe", pattern_bytes(100, 1)}});
  ASSERT_EQ(0, parse_manifest(r.image.data(), (int)r.image.size()));
  Bytes bad = r.image;
  bad.back() ^= 1;
  EXPECT_EQ(-1, parse_manifest(bad.data(), (int)bad.size()));
  EXPECT_EQ(1, update_context.manifest_count);
  uint8_t zero[16] = {};
  EXPECT_EQ(0, memcmp(update_context.loaded_digest, zero, 16));
  // A resources.dat longer than 4096 bytes fails its digest on loading.
  Bytes longer = r.image;
  longer.resize(5000, 0);
  memset(longer.data(), 0, 16);
  profile.write("resources.dat", longer);
  EXPECT_EQ(-1, check_local_files());
  profile.write("resources.dat", {});
  EXPECT_EQ(-1, check_local_files());
}

TEST_F(Manifest, BuffersFollowTheirIdentityAcrossARefresh) {
  Bytes a = pattern_bytes(5000, 1), b = pattern_bytes(6000, 2), c = pattern_bytes(7000, 3);
  Release first = make_release({{"zelk.exe", a}, {"b", b}, {"c", c}});
  ASSERT_EQ(0, parse_manifest(first.image.data(), (int)first.image.size()));
  BlockBuffer* kept = block_buffer_acquire(block_buffer_create(6000));
  BlockBuffer* dropped = block_buffer_acquire(block_buffer_create(7000));
  update_context.manifest_entries[1].buffer = kept;
  update_context.manifest_entries[2].buffer = dropped;
  block_buffer_acquire(kept);  // the test's own reference, to look at it afterwards
  // b appears twice in the new list: the buffer goes to the first of them only.
  Release second = make_release({{"zelk.exe", a}, {"x", b}, {"y", b}});
  ASSERT_EQ(0, parse_manifest(second.image.data(), (int)second.image.size()));
  EXPECT_EQ(kept, update_context.manifest_entries[1].buffer);
  EXPECT_EQ(nullptr, update_context.manifest_entries[2].buffer);
  EXPECT_EQ(2, kept->refs);
  EXPECT_EQ(0, update_context.manifest_entries[1].status);
  release_manifest();
  EXPECT_EQ(1, kept->refs);
  block_buffer_release(kept);
}

// One entry against the name rule refuses the whole manifest, whatever its other entries.
TEST_F(Manifest, AManifestWithANameAgainstTheRulesIsRefusedWhole) {
  Release ok = make_release({{"zelk.exe", pattern_bytes(10, 1)}});
  ASSERT_EQ(0, parse_manifest(ok.image.data(), (int)ok.image.size()));
  const std::vector<std::vector<std::string>> bad = {
      {"..\\..\\evil.dll"}, {"con"}, {"Con.txt"}, {"COM0"}, {"CONOUT$"}, {"nul .log"},
      {"resources.dat"}, {"zelk.exe.n.exe"}, {"a_del.3"}, {"a\x81"},
      {std::string(128, 'n')}, {"Data.bin", "data.BIN"}, {"films", "films\\a.bin"},
  };
  for (const auto& names : bad) {
    std::vector<ReleaseFile> files = {{"zelk.exe", pattern_bytes(10, 1)}};
    for (const std::string& n : names) files.push_back({n, pattern_bytes(20, 2)});
    Bytes image = raw_manifest_image(files);
    EXPECT_EQ(-1, parse_manifest(image.data(), (int)image.size())) << names.back();
    EXPECT_EQ(1, update_context.manifest_count);
    EXPECT_STREQ("zelk.exe", update_context.manifest_entries[0].name);
  }
  // The same image with a name the rule accepts is taken.
  Bytes fine = raw_manifest_image({{"zelk.exe", pattern_bytes(10, 1)}, {"console.txt", pattern_bytes(20, 2)}});
  EXPECT_EQ(0, parse_manifest(fine.data(), (int)fine.size()));
}

// Paths that do not fit 259 bytes in this data folder make the stored manifest of no use
// here (never a cut name): the check refuses it as a whole.
TEST_F(Manifest, PathsThatDoNotFitTheDataFolderRefuseTheManifest) {
  const std::string name(127 - 6, 'n');
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {name, pattern_bytes(20, 2)}});
  profile.write("resources.dat", r.image);
  EXPECT_EQ(1, check_local_files());
  // 259 bytes: the folder, a backslash, the name and the longest ending (".zelk-new").
  std::string folder = update_context.data_dir;
  folder.resize(259 - 1 - name.size() - 9, 'x');
  strcpy(update_context.data_dir, folder.c_str());
  char too_long[1024];
  EXPECT_TRUE(entry_paths_fit(too_long));
  folder += "x";
  strcpy(update_context.data_dir, folder.c_str());
  EXPECT_FALSE(entry_paths_fit(too_long));
  EXPECT_EQ(folder + "\\" + name, too_long);
  EXPECT_EQ(-1, check_local_files());
}
