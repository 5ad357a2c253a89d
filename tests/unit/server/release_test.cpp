// The release tool: which names a release may hold, the order of its entries, and what
// the server reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "file_digest.h"
#include "manifest_image.h"
#include "release_builder.h"
#include "release_store.h"
#include "server_fixture.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    path = make_temp_folder("zelk-release-test");
  }
  ~TempFolder() { fs::remove_all(path); }
  void put(const std::string& name, const std::string& content) {
    fs::path p = fs::u8path(path) / fs::u8path(name);  // names in UTF-8 on every system
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
};

TEST(ReleaseNames, TableOfNames) {
  struct Case {
    const char* relative;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"zelk.exe", "zelk.exe"},
      {"data/sub/a.bin", "data\\sub\\a.bin"},
      {"\xe7\x94\xb5\xe5\xbd\xb1/a.txt", "\xb5\xe7\xd3\xb0\\a.txt"},  // 电影 in GBK
      {"a\\b", nullptr},
      {"c:x", nullptr},
      {"what?", nullptr},
      {"trailing.", nullptr},
      {"trailing ", nullptr},
      {"NUL.txt", nullptr},
      {"data/com1", nullptr},
      {"\xf0\x9f\x98\x80.txt", nullptr},  // no place in code page 936
      {"bad\xff.txt", nullptr},           // not UTF-8
      {"tab\there", nullptr},
      {"\xe4\xb9\x97.txt", "\x81\x5c.txt"},  // 乗: its second byte in 936 is 0x5C
      {"CONIN$", nullptr},
      {"data/con .txt", nullptr},
      {"a.bin_del.0", nullptr},
      {"resources.dat", nullptr},
      {"zelk.exe.n.exe", nullptr},
  };
  for (const Case& c : cases) {
    std::string stored;
    std::string why = release_name_problem(c.relative, &stored);
    if (c.stored) {
      EXPECT_EQ("", why) << c.relative;
      EXPECT_EQ(c.stored, stored) << c.relative;
    } else {
      EXPECT_NE("", why) << c.relative;
    }
  }
  std::string stored;
  EXPECT_EQ("", release_name_problem(std::string(127, 'a'), &stored));
  EXPECT_NE("", release_name_problem(std::string(128, 'a'), &stored));
}

TEST(ReleaseBuild, LauncherFirstThenByNameWithTheClientsIdentities) {
  TempFolder t;
  t.put("b.txt", "bbb");
  t.put("a/z.bin", std::string(70000, 'z'));
  t.put("zelk.exe", "launcher");
  ReleaseSummary summary;
  std::string error;
  ASSERT_EQ(0, release_build(t.path, "", nullptr, &summary, &error)) << error;
  EXPECT_EQ(3, summary.files);
  Release r;
  ASSERT_EQ(0, release_load(&r, t.path, &error)) << error;
  ASSERT_EQ(3u, r.entries.size());
  EXPECT_EQ("zelk.exe", r.entries[0].name);
  EXPECT_EQ("a\\z.bin", r.entries[1].name);
  EXPECT_EQ("b.txt", r.entries[2].name);
  uint8_t identity[IDENTITY_SIZE];
  ASSERT_EQ(0, file_identity_paced((t.path + "/a/z.bin").c_str(), identity, 0));
  EXPECT_EQ(0, memcmp(identity, r.entries[1].identity, IDENTITY_SIZE));
  EXPECT_EQ(70000, r.entries[1].size);
  EXPECT_EQ(0, memcmp(r.digest, summary.digest, 16));
  // The served bytes are the file's, once the file has been checked.
  auto files = release_files_open(r, 1 << 20, false);
  uint8_t served[3];
  EXPECT_EQ(-1, release_read(files.get(), 2, 0, 3, served));
  EXPECT_EQ(FILE_GOOD, release_want_file(files.get(), 2));
  ASSERT_EQ(0, release_read(files.get(), 2, 0, 3, served));
  EXPECT_EQ("bbb", std::string(served, served + 3));
  EXPECT_EQ(-1, release_read(files.get(), 2, 1, 3, served));  // past the end
  // A file changed after the release was made is noticed when the server starts.
  t.put("b.txt", "bbbb");
  EXPECT_EQ(-1, release_load(&r, t.path, &error));
}

// A folder named with a separator at its end (as a shell completes it) is the same
// release: the same title, the folder's name, so the same manifest digest.
TEST(ReleaseBuild, AFolderNamedWithATrailingSeparatorIsTheSameRelease) {
  TempFolder t;
  t.put("zelk.exe", "launcher");
  t.put("data/a.bin", "aaaa");
  std::string error;
  uint8_t digests[3][16];
  const std::string forms[3] = {t.path, t.path + "/", t.path + "//"};
  for (int i = 0; i < 3; i++) {
    ReleaseSummary summary;
    ASSERT_EQ(0, release_build(forms[i], "", nullptr, &summary, &error)) << forms[i] << ": " << error;
    memcpy(digests[i], summary.digest, 16);
  }
  EXPECT_EQ(0, memcmp(digests[0], digests[1], 16));
  EXPECT_EQ(0, memcmp(digests[0], digests[2], 16));
  ReleaseSummary titled;
  ASSERT_EQ(0, release_build(t.path + "/", "another title", nullptr, &titled, &error)) << error;
  EXPECT_NE(0, memcmp(digests[0], titled.digest, 16));
}

TEST(ReleaseBuild, AnEmptyDataFileIsAnEntryOfSizeZero) {
  TempFolder t;
  t.put("zelk.exe", "launcher");
  t.put("logs/empty.txt", "");
  ReleaseSummary summary;
  std::string error;
  ASSERT_EQ(0, release_build(t.path, "", nullptr, &summary, &error)) << error;
  Release r;
  ASSERT_EQ(0, release_load(&r, t.path, &error)) << error;
  ASSERT_EQ(2u, r.entries.size());
  EXPECT_EQ("logs\\empty.txt", r.entries[1].name);
  EXPECT_EQ(0, r.entries[1].size);
}

TEST(ReleaseBuild, RefusesWhatCannotBeServed) {
  {
    TempFolder t;
    t.put("other.exe", "x");
    std::string error;
    ReleaseSummary s;
    EXPECT_EQ(-1, release_build(t.path, "", nullptr, &s, &error));
    EXPECT_NE(std::string::npos, error.find("zelk.exe"));
    EXPECT_FALSE(fs::exists(t.path + "/" + RELEASE_MANIFEST_NAME));
  }
  {
    // An empty launcher can never run.
    TempFolder t;
    t.put("zelk.exe", "");
    std::string error;
    ReleaseSummary s;
    EXPECT_EQ(-1, release_build(t.path, "", nullptr, &s, &error));
    EXPECT_NE(std::string::npos, error.find("empty"));
  }
  for (const char* twin : {"data.BIN", "DATA.bin", "\xce\x91.txt"}) {
    // Names that Windows opens as one file (letter case folded beyond ASCII: α and Α).
    TempFolder t;
    t.put("zelk.exe", "x");
    t.put(twin[0] == '\xce' ? "\xce\xb1.txt" : "Data.bin", "1");
    t.put(twin, "2");
    std::string error;
    ReleaseSummary s;
    // A file system that ignores letter case holds one file here: nothing to refuse.
    auto entries = std::distance(fs::directory_iterator(t.path), fs::directory_iterator());
    if (entries == 3) {
      EXPECT_EQ(-1, release_build(t.path, "", nullptr, &s, &error)) << twin;
      EXPECT_NE(std::string::npos, error.find("case")) << error;
    }
  }
  {
    // A file and a folder of the same name but for case.
    TempFolder t;
    t.put("zelk.exe", "x");
    t.put("data/a.bin", "2");
    t.put("Data", "1");  // no file where a case-blind system has the folder
    std::string error;
    ReleaseSummary s;
    if (fs::exists(t.path + "/Data") && fs::is_regular_file(t.path + "/Data")) {
      EXPECT_EQ(-1, release_build(t.path, "", nullptr, &s, &error));
      EXPECT_NE(std::string::npos, error.find("folder")) << error;
    }
  }
  {
    // Too many names for the client's 4096-byte manifest: refused before any file is read,
    // so the progress lines of hashing a large folder never appear.
    TempFolder t;
    t.put("zelk.exe", "x");
    for (int i = 0; i < 240; i++) t.put("a-rather-long-folder-name/file-number-" + std::to_string(i), "x");
    std::string error;
    ReleaseSummary s;
    FILE* progress = tmpfile();
    ASSERT_NE(nullptr, progress);
    EXPECT_EQ(-1, release_build(t.path, "", progress, &s, &error));
    EXPECT_NE(std::string::npos, error.find("4096"));
    EXPECT_EQ(0, ftell(progress));
    fclose(progress);
  }
  {  // last: it skips the rest where links cannot be made
    TempFolder t;
    t.put("zelk.exe", "x");
    std::error_code ec;
    fs::create_directory_symlink(fs::temp_directory_path(), t.path + "/outside", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    std::string error;
    ReleaseSummary s;
    EXPECT_EQ(-1, release_build(t.path, "", nullptr, &s, &error));
    EXPECT_NE(std::string::npos, error.find("link"));
  }
}

}  // namespace

// A file that disappears after the release was made is checked once, and again only when a
// client asks for it: the checker does not spin on it.
TEST(ReleaseFiles, AnUnreadableFileIsCheckedAgainOnlyWhenAskedFor) {
  TempFolder t;
  t.put("zelk.exe", "launcher");
  t.put("gone.bin", "soon gone");
  ReleaseSummary summary;
  std::string error;
  ASSERT_EQ(0, release_build(t.path, "", nullptr, &summary, &error)) << error;
  Release r;
  ASSERT_EQ(0, release_load(&r, t.path, &error)) << error;
  ASSERT_EQ("gone.bin", r.entries[1].name);
  fs::remove(t.path + "/gone.bin");
  auto files = release_files_open(r, 1 << 20, true);
  // The checker's own thread is waited for, not timed: each wait ends as soon as the check
  // it waits for is done.
  auto wait_until = [&](auto done) {
    for (int i = 0; i < 2000000 && !done(); i++) std::this_thread::yield();
    return done();
  };
  ASSERT_TRUE(wait_until([&] { return release_file_state(files.get(), 0) == FILE_GOOD &&
                                      release_checks_done(files.get()) >= 2; }));
  // A client asks for the launcher again after it was touched: one more check, of the
  // launcher. A checker that took the missing file up again would have counted many.
  fs::last_write_time(t.path + "/zelk.exe", fs::last_write_time(t.path + "/zelk.exe") + std::chrono::seconds(5));
  EXPECT_EQ(FILE_UNCHECKED, release_want_file(files.get(), 0));
  ASSERT_TRUE(wait_until([&] { return release_file_state(files.get(), 0) == FILE_GOOD; }));
  EXPECT_EQ(3u, release_checks_done(files.get()));
  EXPECT_EQ(FILE_UNCHECKED, release_file_state(files.get(), 1));
  // Asked for, the missing file is looked at once more; put back, it is served.
  t.put("gone.bin", "soon gone");
  EXPECT_EQ(FILE_UNCHECKED, release_want_file(files.get(), 1));
  ASSERT_TRUE(wait_until([&] { return release_file_state(files.get(), 1) == FILE_GOOD; }));
  EXPECT_EQ(4u, release_checks_done(files.get()));
  // Its trouble is in the log once, not once a check.
  int unreadable_notes = 0;
  for (const std::string& line : release_take_notes(files.get()))
    unreadable_notes += line.find("gone.bin cannot be read") != std::string::npos;
  EXPECT_EQ(1, unreadable_notes);
  release_files_close(files.get());
}

namespace {

// The files of the release in `folder` as the server opens them (no checker thread: a want
// checks at once).
std::shared_ptr<ReleaseFiles> open_release(const std::string& folder, Release* r) {
  std::string error;
  EXPECT_EQ(0, release_load(r, folder, &error)) << error;
  return release_files_open(*r, 1 << 20, false);
}

}  // namespace

// A release made again in its folder takes over what the release served has checked, file by
// file: the same path and identity, found good, and not changed on disk since. The rest is
// left to be checked, and counted.
TEST(ReleaseFiles, ANewReleaseTakesOverOnlyTheChecksOfFilesThatStayedTheSame) {
  TempFolder t;
  t.put("zelk.exe", "launcher");
  t.put("a.bin", "film a");
  t.put("b.bin", "film b");
  t.put("c.bin", "film c");
  ReleaseSummary summary;
  std::string error;
  ASSERT_EQ(0, release_build(t.path, "", nullptr, &summary, &error)) << error;
  Release served;
  auto held = open_release(t.path, &served);
  for (int i = 0; i < 3; i++) ASSERT_EQ(FILE_GOOD, release_want_file(held.get(), i)) << i;  // c.bin never asked for

  // c.bin gets other bytes (a new identity); b.bin is touched (same bytes, another time).
  t.put("c.bin", "film c, cut again");
  fs::last_write_time(t.path + "/b.bin", fs::last_write_time(t.path + "/b.bin") + std::chrono::seconds(5));
  ASSERT_EQ(0, release_build(t.path, "", nullptr, &summary, &error)) << error;
  Release next;
  auto fresh = open_release(t.path, &next);
  // zelk.exe and a.bin are taken over; b.bin (its time) and c.bin (its identity) are not.
  EXPECT_EQ(2, release_files_adopt(fresh.get(), held.get()));
  const FileCheck expected[] = {FILE_GOOD, FILE_GOOD, FILE_UNCHECKED, FILE_UNCHECKED};
  for (int i = 0; i < 4; i++) EXPECT_EQ(expected[i], release_file_state(fresh.get(), i)) << next.entries[i].name;
  // Asked again (against the release before, say), what was taken over is not counted twice.
  EXPECT_EQ(2, release_files_adopt(fresh.get(), held.get()));
  EXPECT_EQ(2, release_files_adopt(fresh.get(), nullptr));
  EXPECT_EQ(0u, release_checks_done(fresh.get()));
  // The verdict reads what is left, and then every file has matched.
  EXPECT_EQ(1, release_files_verdict(fresh.get(), &error)) << error;
  EXPECT_EQ(2u, release_checks_done(fresh.get()));

  // A file changed after the manifest was made, keeping its size, fails the verdict.
  t.put("a.bin", "film A");
  Release changed;
  auto bad = open_release(t.path, &changed);
  EXPECT_EQ(-1, release_files_verdict(bad.get(), &error));
  EXPECT_NE(std::string::npos, error.find("a.bin does not match its identity")) << error;
}
