// Object names of a release in the store and the text of `current`.
#include <gtest/gtest.h>

#include <cstring>

#include "store_layout.h"

namespace {

TEST(StoreLayout, KeysUnderThePrefix) {
  uint8_t identity[IDENTITY_SIZE];
  for (int i = 0; i < IDENTITY_SIZE; i++) identity[i] = (uint8_t)(i * 17);
  uint8_t digest[16];
  for (int i = 0; i < 16; i++) digest[i] = (uint8_t)(0xf0 + i);
  S3Location at{"zelk", "releases/stable"};
  EXPECT_EQ("releases/stable/files/0011223344556677" "8899aabbccddeeff" "1021324354657687", store_file_key(at, identity));
  EXPECT_EQ("releases/stable/manifests/f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", store_manifest_key(at, digest));
  EXPECT_EQ("releases/stable/current", store_current_key(at));
  S3Location top{"zelk", ""};
  EXPECT_EQ("current", store_current_key(top));
  EXPECT_EQ("manifests/f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", store_manifest_key(top, digest));
}

TEST(StoreLayout, CurrentTextBothWays) {
  uint8_t digest[16], back[16];
  for (int i = 0; i < 16; i++) digest[i] = (uint8_t)(i * 31 + 7);
  std::string text = store_current_text(digest);
  EXPECT_EQ(33u, text.size());
  ASSERT_EQ(0, store_current_parse(text, back));
  EXPECT_EQ(0, memcmp(digest, back, 16));

  struct Case {
    const char* text;
    int result;
  } cases[] = {
      {"00112233445566778899AABBCCDDEEFF", 0},
      {"  00112233445566778899aabbccddeeff\r\n", 0},
      {"00112233445566778899aabbccddeef", -1},
      {"00112233445566778899aabbccddeeff0", -1},
      {"00112233445566778899aabbccddeefg", -1},
      {"0011223344556677 8899aabbccddeeff", -1},
      {"", -1},
      {"\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, store_current_parse(c.text, back)) << c.text;
}

}  // namespace
