// Pieces of the start-up sequence: the replacement check and copy (in virtual time), and
// the path-append rule.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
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
