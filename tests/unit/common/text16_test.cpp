// Bounded UTF-16 text operations and the UTF-8 conversions.
#include <gtest/gtest.h>
#include <cstring>
#include "text16.h"

TEST(Text16, CopyAndAppendStayInsideTheBuffer) {
  wchar16 buf[8];
  text16_copy(buf, 8, ZTEXT("abc"));
  // Eight units hold seven characters and the terminator: "abc" leaves room for "defg" only.
  text16_append(buf, 8, ZTEXT("defghij"));
  EXPECT_EQ(0, text16_cmp(buf, ZTEXT("abcdefg")));
  text16_append(buf, 8, ZTEXT("x"));  // already full
  EXPECT_EQ(7u, text16_len(buf));
  // With room for one unit only the terminator is written, which also wipes the old text.
  text16_copy(buf, 1, ZTEXT("abc"));
  EXPECT_EQ(0u, text16_len(buf));
}

TEST(Text16, CaseInsensitiveCompareFoldsAsciiOnly) {
  EXPECT_EQ(0, text16_icmp(ZTEXT("-OEM"), ZTEXT("-oem")));
  EXPECT_NE(0, text16_icmp(ZTEXT("-oem"), ZTEXT("-oe")));
  EXPECT_NE(0, text16_cmp(ZTEXT("A"), ZTEXT("a")));
}

TEST(Text16, Utf8RoundTripKeepsEveryPlane) {
  const char* samples[] = {"", "plain", "泽客启动", "mixed 我的下载\\file.txt", "\xF0\x9F\x8E\xAC film"};
  for (const char* s : samples) {
    wchar16 wide[64];
    char back[128];
    utf8_to_text16(wide, 64, s);
    text16_to_utf8(back, sizeof back, wide);
    EXPECT_STREQ(s, back);
  }
}

TEST(Text16, ConversionsNeverSplitACharacter) {
  wchar16 wide[3];
  // The result counts units without the terminator.
  EXPECT_EQ(2u, utf8_to_text16(wide, 3, "泽客启动"));
  EXPECT_EQ(0, text16_cmp(wide, ZTEXT("泽客")));
  wchar16 pair[4];
  // The limit passed is 3, though "a", the pair and the terminator need 4. Half a pair would be
  // invalid, so only "a" is kept.
  EXPECT_EQ(1u, utf8_to_text16(pair, 3, "a\xF0\x9F\x8E\xAC"));  // the surrogate pair does not fit
  char narrow[5];
  // Each character takes three bytes: one and the terminator fit in 5, two would need 7.
  EXPECT_EQ(3u, text16_to_utf8(narrow, 5, ZTEXT("泽客")));
  EXPECT_STREQ("泽", narrow);
}

TEST(Text16, MalformedUtf8BecomesReplacementCharacters) {
  wchar16 wide[8];
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it. Only the 0xC3 is replaced; "(" is
  // read afresh and not swallowed.
  utf8_to_text16(wide, 8, "a\xC3(b");
  EXPECT_EQ(u'a', wide[0]);
  EXPECT_EQ(0xFFFD, (unsigned)wide[1]);
  EXPECT_EQ(u'(', wide[2]);
}
