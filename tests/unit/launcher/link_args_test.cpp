// parse_link and the letter-pair coding.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "link_args.h"

namespace {

std::string pairs(const std::string& bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  encode_letter_pairs(reinterpret_cast<const uint8_t*>(bytes.data()), (int)bytes.size(), &out[0]);
  out.resize(bytes.size() * 2);
  return out;
}

const std::string FID = pairs(std::string(24, 'F'));

std::string link(const std::string& segments, const std::string& header = "00010002") {
  return "zelk://" + header + "/" + segments;
}

int parse(const std::string& text, LinkParams* p) { return parse_link(text.c_str(), p); }

} // namespace

TEST(LetterPairs, EncodeWritesLowerCaseHighHalfFirst) {
  EXPECT_EQ("gbgcgd", pairs("abc"));
  EXPECT_EQ("aappap", pairs(std::string("\x00\xff\x0f", 3)));
  char out[1] = {'x'};
  encode_letter_pairs(nullptr, 0, out);
  EXPECT_EQ(0, out[0]);
}

TEST(LetterPairs, DecodeAcceptsEitherCaseAndChecksLengths) {
  uint8_t out[8];
  EXPECT_EQ(3, decode_letter_pairs("GbGcgD", out, 8));
  EXPECT_EQ(0, std::memcmp(out, "abc", 3));
  EXPECT_EQ(-1, decode_letter_pairs("gbg", out, 8));     // odd
  EXPECT_EQ(2, decode_letter_pairs("gbgc", out, 2));     // exactly max
  EXPECT_EQ(-1, decode_letter_pairs("gbgcgd", out, 2));  // more than max
  EXPECT_EQ(0, decode_letter_pairs("", out, 0));
  EXPECT_EQ(-1, decode_letter_pairs("aa", out, 0));
  // Characters are not tested: each takes part in the sum with its own code, modulo 256.
  EXPECT_EQ(1, decode_letter_pairs("0z", out, 8));
  EXPECT_EQ((uint8_t)((('0' - 'A') * 16 + ('Z' - 'A')) & 0xFF), out[0]);
}

TEST(LetterPairs, RoundTripOfEveryByte) {
  std::string all;
  for (int i = 0; i < 256; i++) all += (char)i;
  std::string text = pairs(all);
  uint8_t back[256];
  ASSERT_EQ(256, decode_letter_pairs(text.c_str(), back, 256));
  EXPECT_EQ(0, std::memcmp(back, all.data(), 256));
}

TEST(ParseLink, AcceptsFidAndNameAndFillsFields) {
  LinkParams p;
  std::string text = link("uid.42/fid." + FID + "/name." + pairs("film.mkv") + "/chan.7/wsh1." + FID +
                          "/rid.-3/utype.+5/uname." + pairs("u") + "/aname." + pairs("a") + "/href." +
                          pairs("http://x/") + "/oem_ui.1/wid.  9x/other.zz/");
  ASSERT_EQ(0, parse(text, &p));
  EXPECT_EQ(42, p.uid);
  EXPECT_EQ(0, std::memcmp(p.fid, std::string(24, 'F').data(), 24));
  EXPECT_STREQ("film.mkv", p.name);
  EXPECT_EQ(1, p.wsh1_given);
  EXPECT_EQ(-3, p.rid);
  EXPECT_EQ(5, p.utype);
  EXPECT_STREQ("u", p.uname);
  EXPECT_STREQ("a", p.aname);
  EXPECT_STREQ("http://x/", p.href);
  EXPECT_EQ(1, p.oem_ui);
  EXPECT_EQ(9, p.wid);
}

TEST(ParseLink, VerdictTable) {
  const std::string NAME = pairs("n");
  struct Case {
    std::string text;
    int verdict;
  };
  const Case cases[] = {
      {link("fid." + FID + "/name." + NAME), 0},
      {"ZeLk://00010002/FID." + FID + "/NAME." + NAME, 0},          // prefix and keys in any case
      {"http://00010002/fid." + FID + "/name." + NAME, -1},
      {link("fid." + FID + "/name." + NAME, "0001000"), -1},        // 7-character header
      {link("fid." + FID + "/name." + NAME, "000100023"), -1},      // 9 characters
      {"zelk://00010002", -1},                                      // no "/"
      {link("fid." + FID), -1},                                     // no name
      {link("name." + NAME), -1},                                   // no fid
      {link("fid." + FID.substr(0, 46) + "/name." + NAME), -1},     // 23 bytes
      {link("fid." + FID + "ab/name." + NAME), -1},                 // 25 bytes
      {link("fid." + FID + "/name." + pairs(std::string(260, 'n'))), 0},
      {link("fid." + FID + "/name." + pairs(std::string(261, 'n'))), -1},
      {link("fid." + FID + "/name."), -1},                          // empty name
      {link("fid." + FID + "/name." + NAME + "a"), -1},             // odd letters
      {link("fid." + FID + "/name." + NAME + "/"), 0},              // trailing "/"
      {link("fid." + FID + "/name." + NAME + "/junk"), -1},         // last segment without "."
      // A segment without "." merges with the next into one ignored key.
      {link("junk/name." + NAME + "/fid." + FID), -1},
      {link("junk/x.1/name." + NAME + "/fid." + FID), 0},
      {link("fid." + FID + "/name." + NAME + "/wsh1.abc"), -1},
      {link("fid." + FID + "/name." + NAME + "/uname." + pairs(std::string(128, 'u'))), -1},
      {link("fid." + FID + "/name." + NAME + "/href."), -1},
      {"", -1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    LinkParams p;
    EXPECT_EQ(cases[i].verdict, parse(cases[i].text, &p)) << "case " << i << ": " << cases[i].text;
  }
}

TEST(ParseLink, NameMayFillItsWholeField) {
  LinkParams p;
  ASSERT_EQ(0, parse(link("fid." + FID + "/name." + pairs(std::string(260, 'n'))), &p));
  EXPECT_EQ(0, std::memcmp(p.name, std::string(260, 'n').data(), 260));
  EXPECT_EQ(0, p.wsh1_given);  // the next field is untouched
}

TEST(ParseLink, OnlyTheFirst1023BytesCount) {
  LinkParams p;
  std::string head = link("fid." + FID + "/name." + pairs("n") + "/x.");
  std::string text = head + std::string(1023 - head.size(), 'x') + "/uid.5";
  EXPECT_EQ(0, parse(text, &p));
  EXPECT_EQ(0, p.uid);  // beyond the bound, never read
  text = head.substr(0, head.size() - 3) + "/uid." + std::string(1023 - head.size() + 1, '7') + "/name.zz";
  EXPECT_EQ(0, parse(text, &p));
  EXPECT_STREQ("n", p.name);
}

TEST(ParseLink, NumbersAreReadLikeAtoiAndHeldAtTheLimits) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {{"42", 42}, {" -7x", -7}, {"+3", 3}, {"x1", 0}, {"", 0},
                        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(c.value, link_number(c.text, c.text + std::strlen(c.text))) << c.text;
}
