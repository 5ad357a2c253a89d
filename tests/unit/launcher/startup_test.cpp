// Pieces of the start-up sequence: the profile folder's length and the path-append rule.
#include <gtest/gtest.h>
#include <string>
#include "launcher_test_support.h"
#include "startup.h"

// The install folder must hold the longest name the launcher and the update write in it
// (the new copy of the replacement launcher, "\zelk.exe.n.exe.zelk-new", 24 units and 24
// bytes of code page 936), within 259 units and 259 bytes.
TEST(Startup, AProfileFolderTooLongForItsPathsIsRefused) {
  const auto chinese = [](int n) {
    std::u16string s;
    for (int i = 0; i < n; i++) s += u"\u4e2d";
    return s;
  };
  struct Case {
    std::u16string profile;
    int check;
  } cases[] = {
      {u"C:\\Users\\u", INSTALL_PATHS_FIT},
      {u"C:\\" + std::u16string(227, u'p'), INSTALL_PATHS_FIT},       // 230 units and bytes
      {u"C:\\" + std::u16string(228, u'p'), INSTALL_PATHS_TOO_LONG},  // 231: the worker's name would not fit
      {u"C:\\" + chinese(113), INSTALL_PATHS_FIT},                    // 116 units, 229 bytes
      {u"C:\\" + chinese(114), INSTALL_PATHS_TOO_LONG},               // 117 units, 231 bytes
      {std::u16string(300, u'p'), INSTALL_PATHS_TOO_LONG},
  };
  for (const Case& c : cases) {
    wchar16 install[PATH_UNITS];
    EXPECT_EQ(c.check, check_install_paths(w(c.profile), install)) << c.profile.size();
  }
  wchar16 install[PATH_UNITS];
  ASSERT_EQ(INSTALL_PATHS_FIT, check_install_paths(ZTEXT("C:\\Users\\u"), install));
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
