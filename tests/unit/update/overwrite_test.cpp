// Putting new content in place of a local file: through a checked copy beside it, so that a
// file is either as it was or complete; busy files waited for in virtual time, a full disk,
// an ending session, and the folders made on whole double-byte characters.
#include "overwrite.h"
#include <gtest/gtest.h>
#include <filesystem>
#include "file_commit.h"
#include "os_file.h"
#include "update_fixture.h"

namespace {

class Overwrite : public ::testing::Test {
 protected:
  void SetUp() override {
    file_commit_reset();
    profile.write("a.bin", old_bytes);
  }
  void TearDown() override {
    clock.after_sleep(nullptr);
    os_file_fault_install(nullptr);
    file_commit_reset();
  }
  ReplaceResult replace(const Bytes& bytes, const uint8_t* identity = nullptr) {
    return replace_file(profile.path("a.bin").c_str(), bytes.data(), (int32_t)bytes.size(), identity);
  }
  // Nothing of a failed replacement is left: the old file as it was, no new copy beside it.
  void expect_untouched() {
    EXPECT_EQ(old_bytes, profile.read("a.bin"));
    EXPECT_FALSE(profile.exists("a.bin.zelk-new"));
  }
  VirtualClock clock{0};
  TempProfile profile;
  Bytes old_bytes = pattern_bytes(3000, 1);
  Bytes new_bytes = pattern_bytes(5000, 2);
};

struct FullDiskAt {
  int writes_left;
  OsFileFault fault{[](void* self, OsFile, int) {
                      int& left = static_cast<FullDiskAt*>(self)->writes_left;
                      return left-- > 0 ? 0 : OS_DISK_FULL;
                    },
                    this};
  explicit FullDiskAt(int writes) : writes_left(writes) { os_file_fault_install(&fault); }
  ~FullDiskAt() { os_file_fault_install(nullptr); }
};

} // namespace

TEST_F(Overwrite, ReplacesAReadOnlyFileAndChecksTheNewOne) {
  make_read_only(profile.path("a.bin"));
  uint8_t identity[IDENTITY_SIZE];
  identity_of(new_bytes, identity);
  EXPECT_EQ(REPLACE_DONE, replace(new_bytes, identity));
  EXPECT_EQ(new_bytes, profile.read("a.bin"));
  EXPECT_FALSE(profile.exists("a.bin.zelk-new"));
  EXPECT_FALSE(profile.exists("a.bin_del.0"));
  // Content that is not what the manifest says never takes the file's place.
  profile.write("a.bin", old_bytes);
  Bytes wrong = new_bytes;
  wrong[100] ^= 1;
  EXPECT_EQ(REPLACE_MISMATCH, replace(wrong, identity));
  expect_untouched();
}

TEST_F(Overwrite, AFileHeldOnButMovableIsSetAsideUnderTheFirstFreeName) {
  profile.write("a.bin_del.0", {9});
  OsFile holder = os_open(profile.path("a.bin").c_str(), OS_READ | OS_SHARE_READ | OS_SHARE_DELETE);
  ASSERT_NE(OS_NO_FILE, holder);
  EXPECT_EQ(REPLACE_DONE, replace(new_bytes));
  os_close(holder);
  EXPECT_EQ(new_bytes, profile.read("a.bin"));
  EXPECT_EQ((Bytes{9}), profile.read("a.bin_del.0"));
  EXPECT_EQ(old_bytes, profile.read("a.bin_del.1"));
}

// A scanner holds the file for 1.2 seconds, letting nobody move it: the replacement waits
// (100, 200, 400, 800 ms) and succeeds without troubling the user.
TEST_F(Overwrite, AFileHeldForAMomentIsTriedAgainOverTime) {
  OsFile holder = os_open(profile.path("a.bin").c_str(), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, holder);
  clock.after_sleep([&](uint32_t now) {
    if (now >= 1200 && holder != OS_NO_FILE) {
      os_close(holder);
      holder = OS_NO_FILE;
    }
  });
  EXPECT_EQ(REPLACE_DONE, replace(new_bytes));
  EXPECT_EQ(1500u, clock.now());
  EXPECT_EQ(new_bytes, profile.read("a.bin"));
  EXPECT_FALSE(profile.exists("a.bin_del.0"));
}

// Held for good: after five seconds of waiting in all the caller is told, and the old file
// is left as it was.
TEST_F(Overwrite, AFileHeldForGoodIsGivenUpAfterTheBoundedWait) {
  OsFile holder = os_open(profile.path("a.bin").c_str(), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, holder);
  EXPECT_EQ(REPLACE_NO_ACCESS, replace(new_bytes));
  EXPECT_EQ(BUSY_WAIT_MS, clock.now());
  os_close(holder);
  expect_untouched();
}

// The disk fills up at every point of the write, the flush included: the previous file is
// never cut short, and the new copy goes again.
TEST_F(Overwrite, AFullDiskLeavesThePreviousFileWhole) {
  Bytes big = pattern_bytes(3 * REPLACE_WRITE_STEP + 10, 3);
  for (int writes = 0; writes <= 4; writes++) {
    FullDiskAt full(writes);
    EXPECT_EQ(REPLACE_DISK_FULL, replace(big)) << writes;
    expect_untouched();
  }
}

TEST_F(Overwrite, AnEndingSessionStopsTheWriteBeforeTheFileIsTouched) {
  EXPECT_FALSE(file_commit_hold());
  EXPECT_EQ(REPLACE_UNWRITTEN, replace(new_bytes));
  expect_untouched();
  file_commit_release();
  EXPECT_EQ(REPLACE_DONE, replace(new_bytes));
}

TEST_F(Overwrite, AnEmptyFileIsWrittenAsSuch) {
  uint8_t identity[IDENTITY_SIZE] = {};
  EXPECT_EQ(REPLACE_DONE, replace({}, identity));
  EXPECT_TRUE(profile.exists("a.bin"));
  EXPECT_TRUE(profile.read("a.bin").empty());
}

TEST_F(Overwrite, ParentFoldersSplitOnWholeCharacters) {
  // 乗 (0x81 0x5C) is one folder name, not a folder "\x81" and a separator.
  const std::string name = profile.data + "\\new\\\x81\x5c\\file.bin";
  EXPECT_EQ(0, make_parent_folders(name.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(profile.data + "/new/\xe4\xb9\x97")));
  EXPECT_EQ(0, make_parent_folders((profile.data + "\\\x81\x5c" "x.bin").c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(profile.data + "/\xe4\xb9\x97")));
  EXPECT_EQ(-1, make_parent_folders((profile.data + "\\\x81").c_str()));
}
