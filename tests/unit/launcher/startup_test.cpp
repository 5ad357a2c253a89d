// Pieces of the start-up sequence: the replacement check and copy (in virtual time, and
// killed at every step), the profile folder's length, and the path-append rule.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include "os.h"
#include "startup.h"

namespace {

// A virtual clock whose sleeps advance time at once and are counted.
struct VirtualClock {
  uint32_t now = 0;
  int sleeps = 0;
  OsClock clock{[](void* s) { return static_cast<VirtualClock*>(s)->now; }, [](void*) { return (int64_t)0; },
                [](void* s, uint32_t ms) {
                  static_cast<VirtualClock*>(s)->now += ms;
                  static_cast<VirtualClock*>(s)->sleeps++;
                },
                this};
  VirtualClock() { os_clock_install(&clock); }
  ~VirtualClock() { os_clock_install(nullptr); }
};

struct Folder {
  std::filesystem::path path;
  Folder() {
    unsigned char r[8];
    os_random_bytes(r, sizeof r);
    char name[40];
    std::snprintf(name, sizeof name, "zelk-startup-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::u16string wide(const char* name) const { return (path / name).u16string(); }
  void put(const char* name, const char* text) const { std::ofstream(path / name) << text; }
  std::string get(const char* name) const {
    std::ifstream in(path / name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

} // namespace

TEST(Startup, ReplacementPathNeedsSevenUnitsEndingExactly) {
  EXPECT_FALSE(is_replacement_path(ZTEXT(".n.exe")));
  EXPECT_TRUE(is_replacement_path(ZTEXT("x.n.exe")));
  EXPECT_TRUE(is_replacement_path(ZTEXT("\\tmp\\elsewhere\\zelk.exe.n.exe")));
  EXPECT_FALSE(is_replacement_path(ZTEXT("\\tmp\\zelk.exe.N.exe")));
  EXPECT_FALSE(is_replacement_path(ZTEXT("\\tmp\\zelk.exe")));
  EXPECT_FALSE(is_replacement_path(ZTEXT("")));
}

TEST(Startup, ReplacementRetriesTwelveTimesTenMillisecondsApart) {
  VirtualClock clock;
  Folder dir;
  dir.put("zelk.exe.n.exe", "new");
  dir.put("zelk.exe", "old");
  // The old launcher still holds its file: every attempt fails, nothing is started.
  OsFile busy = os_open_w(w(dir.wide("zelk.exe")), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, busy);
  EXPECT_EQ(-1, replace_launcher(w(dir.wide("zelk.exe.n.exe")), ZTEXT("")));
  EXPECT_EQ(11, clock.sleeps);
  EXPECT_EQ(110u, clock.now);
  EXPECT_EQ("old", dir.get("zelk.exe"));
  os_close(busy);
  // Once free, the first attempt copies (the target is not a program, so starting it
  // fails, which the replacement does not mind).
  clock.sleeps = 0;
  EXPECT_EQ(1, replace_launcher(w(dir.wide("zelk.exe.n.exe")), ZTEXT("")));
  EXPECT_EQ(0, clock.sleeps);
  EXPECT_EQ("new", dir.get("zelk.exe"));
}

// A kill at any moment of the replacement (before each write of its copy, before the copy
// is handed to the disk, or not at all) leaves zelk.exe as the old launcher or the whole
// new one, never a part; the next replacement then completes.
struct KillAtWrite {
  int writes_left;
  OsFileFault fault{[](void* self, OsFile, int) {
                      if (static_cast<KillAtWrite*>(self)->writes_left-- == 0) std::_Exit(9);
                      return 0;
                    },
                    this};
  explicit KillAtWrite(int writes) : writes_left(writes) { os_file_fault_install(&fault); }
  ~KillAtWrite() { os_file_fault_install(nullptr); }
};

TEST(Startup, AKillAtEveryStepOfTheReplacementLeavesAWholeLauncher) {
  VirtualClock clock;
  Folder dir;
  // Five steps of 64 KiB and a short one: six writes, then the flush.
  std::string next(5 * 65536 + 100, 'n');
  for (size_t i = 0; i < next.size(); i += 4096) next[i] = (char)('a' + i / 4096 % 26);
  dir.put("zelk.exe.n.exe", next.c_str());
  const std::u16string replacement = dir.wide("zelk.exe.n.exe");
  for (int step = 0; step <= 6; step++) {
    dir.put("zelk.exe", "old launcher");
    EXPECT_EXIT(
        {
          KillAtWrite kill(step);
          replace_launcher(w(replacement), ZTEXT(""));
        },
        ::testing::ExitedWithCode(9), "")
        << "step " << step;
    EXPECT_EQ("old launcher", dir.get("zelk.exe")) << "step " << step;
    EXPECT_EQ(1, replace_launcher(w(replacement), ZTEXT(""))) << "step " << step;
    EXPECT_EQ(next, dir.get("zelk.exe")) << "step " << step;
    EXPECT_EQ(0, os_path_exists_w(w(dir.wide("zelk.exe.zelk-new")))) << "step " << step;
  }
}

// The install folder must hold the launcher's longest name (its new copy, 259 units) and
// the update's (the new copy of resources.dat, 259 bytes in code page 936).
TEST(Startup, AProfileFolderTooLongForItsPathsIsRefused) {
  const std::u16string zhong = u"\u4e2d";
  struct Case {
    std::u16string profile;
    bool fits;
  } cases[] = {
      {u"C:\\Users\\u", true},
      {u"C:\\" + std::u16string(228, u'p'), true},    // 231 units and bytes
      {u"C:\\" + std::u16string(229, u'p'), false},
      {u"C:\\" + [&] { std::u16string s; for (int i = 0; i < 114; i++) s += zhong; return s; }(), true},
      {u"C:\\" + [&] { std::u16string s; for (int i = 0; i < 115; i++) s += zhong; return s; }(), false},
      {std::u16string(300, u'p'), false},
  };
  for (const Case& c : cases) {
    wchar16 install[PATH_UNITS];
    EXPECT_EQ(c.fits, install_paths_fit(w(c.profile), install)) << c.profile.size();
  }
  wchar16 install[PATH_UNITS];
  ASSERT_TRUE(install_paths_fit(ZTEXT("C:\\Users\\u"), install));
  EXPECT_EQ(u"C:\\Users\\u\\zelk", std::u16string(reinterpret_cast<const char16_t*>(install)));
}

TEST(Startup, PathAppendPutsExactlyOneBackslash) {
  struct Case {
    const char16_t *base, *more, *result;
  };
  const Case cases[] = {{u"\\home\\u", u"zelk", u"\\home\\u\\zelk"},
                        {u"\\home\\u\\", u"zelk", u"\\home\\u\\zelk"},
                        {u"\\home\\u\\\\", u"\\zelk", u"\\home\\u\\zelk"},
                        {u"\\", u"zelk", u"\\zelk"},
                        {u"C:\\Users\\u", u"zelk.exe", u"C:\\Users\\u\\zelk.exe"}};
  for (const Case& c : cases) {
    wchar16 path[64];
    std::u16string base = c.base;
    for (size_t i = 0; i <= base.size(); i++) path[i] = base[i];
    EXPECT_EQ(0, path_append(path, 64, w(c.more)));
    EXPECT_EQ(std::u16string(c.result), reinterpret_cast<const char16_t*>(path));
  }
  wchar16 small[8] = {u'\\', u'a', u'b', u'c', 0};
  EXPECT_EQ(-1, path_append(small, 8, ZTEXT("zelk")));
}
