// Processes: the command-line text survives the start of a child exactly, the module path
// is the path the program was started by, environment, threads, libraries, random bytes.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include "os.h"
#include "test_support.h"

using namespace test_support;

namespace {

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

std::u16string read_wide(const std::string& path) {
  std::string bytes = read_file(path);
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(&out[0], bytes.data(), out.size() * 2);
  return out;
}

// Starts the probe with `words` after its quoted path and returns the text it saw.
std::u16string round_trip(const TempDir& dir, const std::u16string& words, const char* name) {
  std::string out = dir.utf8(name);
  std::u16string args = u"cmdline \"" + wide(out) + u"\"" + words;
  std::u16string line = u"\"" + wide(OS_PROBE_PATH) + u"\" " + args;
  if (os_create_process_w(w(wide(OS_PROBE_PATH)), w(line)) != 0) return u"<not started>";
  if (!wait_for_answer(out)) return u"<no answer>";
  return read_wide(out);
}

} // namespace

TEST(OsProcess, ChildSeesExactlyTheCommandLineText) {
  TempDir dir;
  // Texts whose split and re-quoting would not give them back: doubled blanks, needless
  // quotation marks, escapes, a link, Chinese text and a trailing blank.
  const char16_t* tails[] = {
      u"",
      u" zelk://12345678/fid.abab/name.gbgc/",
      u"   -oem  \"C:\\Program Files\\x\"  -aaoffset 12 ",
      u" \"a\"\"b\" c\\\\\\\"d \"\" 泽客启动 \ttab",
  };
  int i = 0;
  for (const char16_t* tail : tails) {
    std::string name = "seen" + std::to_string(i++);
    std::u16string expected = u"cmdline \"" + wide(dir.utf8(name)) + u"\"" + tail;
    EXPECT_EQ(expected, round_trip(dir, tail, name.c_str()));
  }
}

TEST(OsProcess, MissingProgramIsNotStarted) {
  TempDir dir;
  std::u16string path = wide(dir.utf8("nothing.exe"));
  EXPECT_EQ(-1, os_create_process_w(w(path), w(u"\"" + path + u"\" x")));
  write_file(dir.utf8("text.exe"), "not a program");
  EXPECT_EQ(-1, os_create_process_w(w(wide(dir.utf8("text.exe"))), w(u"x")));
}

TEST(OsProcess, ModulePathIsThePathStartedByEvenThroughALink) {
  TempDir dir;
  std::filesystem::create_directories(dir.path / "real" / "zelk");
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.path / "real", dir.path / "profile", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  std::u16string exe = wide(dir.utf8("profile/zelk/probe.exe"));
  ASSERT_EQ(0, os_copy_w(w(wide(OS_PROBE_PATH)), w(exe)));
  // The profile variable and the module path come in one form, so a path built from the
  // first compares equal with the second.
  ASSERT_EQ(0, os_setenv("USERPROFILE", dir.utf8("profile").c_str()));
  wchar16 profile[1024];
  ASSERT_GT(os_getenv_w(ZTEXT("USERPROFILE"), profile, 1024), 0);
  std::u16string installed = std::u16string(reinterpret_cast<char16_t*>(profile)) + u"\\zelk\\probe.exe";
  std::string out = dir.utf8("module");
  ASSERT_EQ(0, os_create_process_w(w(installed), w(u"\"" + installed + u"\" module \"" + wide(out) + u"\"")));
  ASSERT_TRUE(wait_for_answer(out));
  EXPECT_EQ(installed, read_wide(out));
  os_setenv("USERPROFILE", nullptr);
}

TEST(OsProcess, ProfileFallsBackToHome) {
  wchar16 saved_home[1024];
  int had_home = os_getenv_w(ZTEXT("HOME"), saved_home, 1024);
  char home_utf8[4096] = {};
  if (had_home >= 0) std::strncpy(home_utf8, narrow(reinterpret_cast<char16_t*>(saved_home)).c_str(), 4095);
  TempDir dir;
  os_setenv("USERPROFILE", nullptr);
  os_setenv("HOME", dir.utf8().c_str());
  wchar16 a[1024], b[1024];
  EXPECT_GT(os_getenv_w(ZTEXT("USERPROFILE"), a, 1024), 0);
  os_setenv("USERPROFILE", dir.utf8().c_str());
  EXPECT_GT(os_getenv_w(ZTEXT("USERPROFILE"), b, 1024), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(a)), std::u16string(reinterpret_cast<char16_t*>(b)));
  os_setenv("USERPROFILE", nullptr);
  os_setenv("HOME", nullptr);
  EXPECT_EQ(-1, os_getenv_w(ZTEXT("USERPROFILE"), a, 1024));
  if (had_home >= 0) os_setenv("HOME", home_utf8);
  // Values are cut to the room given and terminated.
  os_setenv("ZELK_TEST_VALUE", "abcdef");
  EXPECT_EQ(3, os_getenv_w(ZTEXT("ZELK_TEST_VALUE"), a, 4));
  EXPECT_EQ(std::u16string(u"abc"), reinterpret_cast<char16_t*>(a));
  char acp[8];
  EXPECT_EQ(6, os_getenv("ZELK_TEST_VALUE", acp, sizeof acp));
  os_setenv("ZELK_TEST_VALUE", nullptr);
}

// A value in the system code page is measured in its bytes, not in UTF-16 units: a Chinese
// profile path is longer in the code page (two bytes a character) than in UTF-16, and a cut
// falls only between whole characters.
TEST(OsProcess, CodePageValueIsSizedInBytes) {
  const std::string profile = "C:\\users\\\xD5\xC5 \xC8\xFD";  // C:\users\张 三 in GBK
  struct Case {
    const char* value;     // UTF-8
    size_t cap;
    std::string expected;  // GBK
  } cases[] = {
      {"C:\\users\\张 三", 64, profile},
      {"C:\\users\\张 三", 15, profile},                    // exactly the room it needs
      {"C:\\users\\张 三", 14, profile.substr(0, 12)},      // 三 does not fit
      {"C:\\users\\张 三", 11, profile.substr(0, 9)},       // no half of 张
      {"", 8, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, os_setenv("ZELK_TEST_CHINESE", c.value));
    std::string out(c.cap, 'x');
    int n = os_getenv("ZELK_TEST_CHINESE", &out[0], c.cap);
    EXPECT_EQ((int)c.expected.size(), n) << c.value << " in " << c.cap;
    EXPECT_EQ(c.expected, std::string(out.c_str())) << c.value << " in " << c.cap;
  }
  // Two hundred characters are four hundred bytes, all of them kept.
  std::string many;
  for (int i = 0; i < 200; i++) many += "张";
  ASSERT_EQ(0, os_setenv("ZELK_TEST_CHINESE", many.c_str()));
  char out[512];
  ASSERT_EQ(400, os_getenv("ZELK_TEST_CHINESE", out, sizeof out));
  for (int i = 0; i < 400; i += 2) ASSERT_EQ("\xD5\xC5", std::string(out + i, 2)) << i;
  os_setenv("ZELK_TEST_CHINESE", nullptr);
  EXPECT_EQ(-1, os_getenv("ZELK_TEST_CHINESE", out, sizeof out));
}

namespace {
std::atomic<int> thread_seen{0};
int thread_body(void* arg) {
  thread_seen.store(*static_cast<int*>(arg));
  return 0;
}
} // namespace

TEST(OsProcess, ThreadRunsDetached) {
  static int value = 7;
  ASSERT_EQ(0, os_thread_start(thread_body, &value));
  for (int i = 0; i < 2000 && thread_seen.load() != 7; i++) os_sleep(1);
  EXPECT_EQ(7, thread_seen.load());
}

TEST(OsProcess, LibraryLoadAndLookup) {
  void* lib = os_library_load_w(w(wide(OS_SAMPLE_LIBRARY)));
  ASSERT_NE(nullptr, lib);
  auto answer = reinterpret_cast<int (*)()>(os_library_symbol(lib, "sample_answer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  EXPECT_EQ(nullptr, os_library_symbol(lib, "no_such_entry"));
  os_library_free(lib);
  TempDir dir;
  EXPECT_EQ(nullptr, os_library_load_w(w(wide(dir.utf8("zelken.dll")))));
  write_file(dir.utf8("zelken.dll"), "not a library");
  EXPECT_EQ(nullptr, os_library_load_w(w(wide(dir.utf8("zelken.dll")))));
}

TEST(OsProcess, RandomBytesDiffer) {
  unsigned char a[32] = {}, b[32] = {}, zero[32] = {};
  ASSERT_EQ(0, os_random_bytes(a, sizeof a));
  ASSERT_EQ(0, os_random_bytes(b, sizeof b));
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
  EXPECT_NE(0, std::memcmp(a, zero, sizeof a));
}
