// Code page 936 conversions and the Windows command-line rules.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "os.h"

namespace {

std::vector<std::u16string> split(const char16_t* text) {
  int count = -1;
  wchar16** words = os_split_command_line(reinterpret_cast<const wchar16*>(text), &count);
  std::vector<std::u16string> out;
  for (int i = 0; i < count; i++) out.push_back(reinterpret_cast<const char16_t*>(words[i]));
  os_free_argv(words);
  return out;
}

} // namespace

TEST(OsText, CodePage936RoundTrip) {
  const char* gbk = "\xD6\xD0\xCE\xC4 zelk \xD4\xF3\xBF\xCD";  // 中文 zelk 泽客
  wchar16 wide[32];
  EXPECT_EQ(10u, os_acp_to_text16(wide, 32, gbk));
  EXPECT_EQ(std::u16string(u"中文 zelk 泽客"), reinterpret_cast<const char16_t*>(wide));
  char back[32];
  EXPECT_EQ(std::strlen(gbk), os_text16_to_acp(back, sizeof back, wide));
  EXPECT_STREQ(gbk, back);
}

TEST(OsText, ConversionsCutOnWholeCharactersAndAlwaysTerminate) {
  char out[4];
  // Three bytes of room before the terminator hold one double-byte character, not two.
  EXPECT_EQ(2u, os_text16_to_acp(out, 4, ZTEXT("中文")));
  EXPECT_STREQ("\xD6\xD0", out);
  wchar16 wide[2];
  EXPECT_EQ(1u, os_acp_to_text16(wide, 2, "\xD6\xD0\xCE\xC4"));
  EXPECT_EQ(u'中', wide[0]);
  EXPECT_EQ(0, wide[1]);
  EXPECT_EQ(0u, os_text16_to_acp(out, 1, ZTEXT("abc")));
  EXPECT_STREQ("", out);
}

TEST(OsText, UnmappableTextIsReplacedNotDropped) {
  char out[16];
  os_text16_to_acp(out, sizeof out, ZTEXT("a\u0E01b"));  // a Thai letter has no GBK form
  EXPECT_STREQ("a?b", out);
  wchar16 wide[16];
  os_acp_to_text16(wide, 16, "a\xFF" "b");  // 0xFF is no lead byte
  EXPECT_EQ(u'a', wide[0]);
  EXPECT_EQ(u'b', wide[2]);
}

TEST(OsText, SplitFollowsTheWindowsRules) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> words;
  };
  const Case cases[] = {
      {u"a b\tc", {u"a", u"b", u"c"}},
      {u"prog  \"two words\" x", {u"prog", u"two words", u"x"}},
      // Backslashes are plain unless they stand before a quotation mark.
      {u"p C:\\dir\\ \"C:\\a b\\\\\" c\\\\\\\"d", {u"p", u"C:\\dir\\", u"C:\\a b\\", u"c\\\"d"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\"", {u"p", u""}},
      // Two marks inside a quoted part: one literal mark, and the part is closed.
      {u"p \"a\"\"b c\"", {u"p", u"a\"b", u"c"}},
      // The first word is a program name: quoted to the next mark, no escapes.
      {u"\"C:\\x\\\" y", {u"C:\\x\\", u"y"}},
      {u"zelk://12345678/fid.aa -oem", {u"zelk://12345678/fid.aa", u"-oem"}},
      // A leading blank gives an empty first word, as the system's splitter does.
      {u" -shortcut 1", {u"", u"-shortcut", u"1"}},
  };
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(cases[i].words, split(cases[i].text)) << "case " << i;
}

TEST(OsText, EmptyTextHasNoWords) {
  EXPECT_TRUE(split(u"").empty());
}

TEST(OsText, QuotedWordsSplitBackUnchanged) {
  const char16_t* words[] = {u"plain", u"", u"two words", u"trail\\", u"tr ail\\", u"q\"uote", u"\\\\\"",
                             u"tab\there", u"\\\\server\\share\\"};
  std::u16string line = u"prog";
  for (const char16_t* w : words) {
    wchar16 q[64];
    ASSERT_GT(os_quote_word(q, 64, reinterpret_cast<const wchar16*>(w)), 0u);
    line += u" ";
    line += reinterpret_cast<const char16_t*>(q);
  }
  std::vector<std::u16string> back = split(line.c_str());
  ASSERT_EQ(std::size(words) + 1, back.size());
  for (size_t i = 0; i < std::size(words); i++) EXPECT_EQ(std::u16string(words[i]), back[i + 1]);
  wchar16 small[4];
  EXPECT_EQ(0u, os_quote_word(small, 4, ZTEXT("a b c")));
}
