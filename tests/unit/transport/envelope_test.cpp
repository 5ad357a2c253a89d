// The envelope: known answers for its primitives and for one sealed datagram, the sealed
// sizes, the round trip in place, and every way a datagram is refused.
#include "envelope.h"
#include "message.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string to_hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

const SessionKey KEY{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

std::vector<uint8_t> plain_message(int length) {
  std::vector<uint8_t> m((size_t)length);
  build_header(m.data(), FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER, 3, 101, 77);
  for (int i = HEADER_SIZE; i < length; ++i) m[(size_t)i] = (uint8_t)(i * 7 + 1);
  return m;
}

std::vector<uint8_t> sealed(int length, const SessionKey& key = KEY) {
  std::vector<uint8_t> m = plain_message(length);
  std::vector<uint8_t> out((size_t)sealed_size(length));
  EXPECT_EQ(seal_message(m.data(), length, &key, out.data()), (int)out.size());
  return out;
}

} // namespace

TEST(EnvelopePrimitives, Md5KnownAnswersOfRfc1321) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    MD5((const uint8_t*)c.text, strlen(c.text), d);
    EXPECT_EQ(to_hex(d, 16), c.digest) << c.text;
  }
}

TEST(EnvelopePrimitives, Aes128CbcKnownAnswerOfSp80038a) {
  // F.2.1 / F.2.2 CBC-AES128: four blocks under the example key and IV.
  std::vector<uint8_t> key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<uint8_t> iv = from_hex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  SessionKey k;
  memcpy(k.bytes, key.data(), 16);
  uint8_t out[64], back[64];
  ASSERT_EQ(aes128_cbc(&k, iv.data(), plain.data(), 64, out, 1), 0);
  EXPECT_EQ(to_hex(out, 64), cipher);
  ASSERT_EQ(aes128_cbc(&k, iv.data(), out, 64, back, 0), 0);
  EXPECT_EQ(to_hex(back, 64), to_hex(plain.data(), 64));
  EXPECT_EQ(aes128_cbc(&k, iv.data(), plain.data(), 15, out, 1), -1);
}

// Computed with the openssl command-line tool, independently of this code:
//   H=02000f00010007000500000009000000  KEY=000102030405060708090a0b0c0d0e0f
//   BODY=$(printf '0123456789abcdefghij' | xxd -p)                       # L = 36
//   D=$(printf "${H}2400$(printf '0%.0s' {1..32})${BODY}" | xxd -r -p | openssl dgst -md5 -binary | xxd -p)
//   IV=$(printf "$H" | xxd -r -p | openssl dgst -md5 -binary | xxd -p)
//   printf "2400${D}${BODY}$(printf '0%.0s' {1..20})" | xxd -r -p |
//     openssl enc -aes-128-cbc -nopad -K $KEY -iv $IV | xxd -p
// (ten zero padding bytes make the inner block 48 bytes)
TEST(Envelope, SealsToTheIndependentlyComputedDatagram) {
  const std::string expected =
      "02000f00010007000500000009000000"
      "3cce32cb506835614a86855a98abd2eef4f4956e8a2ff5917fada7aaa9d0d215"
      "131501312d61459aac67962397469080";
  uint8_t message[36];
  build_header(message, 2, 15, 1, 7, 5, 9);
  memcpy(message + 16, "0123456789abcdefghij", 20);
  uint8_t out[64];
  ASSERT_EQ(seal_message(message, 36, &KEY, out), 64);
  EXPECT_EQ(to_hex(out, 64), expected);

  std::vector<uint8_t> datagram = from_hex(expected);
  ASSERT_EQ(open_message(datagram.data(), 64, &KEY), 36);
  EXPECT_EQ(0, memcmp(datagram.data(), message, 36));
}

TEST(Envelope, SealedSizesFollowTheLength) {
  const struct {
    int length, size;
  } cases[] = {{16, 48}, {30, 48}, {31, 64}, {100, 128}, {4032, 4064}, {65500, 65520}};
  for (const auto& c : cases) {
    EXPECT_EQ(sealed_size(c.length), c.size) << c.length;
    std::vector<uint8_t> m = plain_message(c.length);
    std::vector<uint8_t> out((size_t)c.size);
    EXPECT_EQ(seal_message(m.data(), c.length, &KEY, out.data()), c.size) << c.length;
    EXPECT_EQ(open_message(out.data(), c.size, &KEY), c.length) << c.length;
    EXPECT_EQ(0, memcmp(out.data(), m.data(), (size_t)c.length)) << c.length;
  }
}

TEST(Envelope, RefusesLengthsOutsideTheRangeAndWritesNothing) {
  std::vector<uint8_t> m = plain_message(65501);
  for (int length : {15, 65501, 0, -1}) {
    std::vector<uint8_t> out(65600, 0xAB);
    EXPECT_EQ(seal_message(m.data(), length, &KEY, out.data()), 0) << length;
    EXPECT_EQ(out, std::vector<uint8_t>(65600, 0xAB)) << length;
  }
}

TEST(Envelope, OpensInPlaceAndLeavesTheBytesAfterTheMessage) {
  std::vector<uint8_t> d = sealed(100);
  std::vector<uint8_t> before = d;
  ASSERT_EQ(open_message(d.data(), (int)d.size(), &KEY), 100);
  EXPECT_EQ(0, memcmp(d.data(), plain_message(100).data(), 100));
  EXPECT_EQ(0, memcmp(d.data() + 100, before.data() + 100, d.size() - 100));
}

TEST(Envelope, SameMessageSealsToTheSameCiphertext) {
  EXPECT_EQ(sealed(77), sealed(77));
  SessionKey other = KEY;
  other.bytes[15] ^= 1;
  EXPECT_NE(sealed(77), sealed(77, other));
}

// L = 31 leaves one significant byte in the last cipher block beside 15 padding bytes. A
// changed last block garbles all 16; the datagram opens only when that one byte came out
// the same, and then it is the original message: the padding is never looked at.
TEST(Envelope, ThePaddingIsNeverLookedAt) {
  const std::vector<uint8_t> original = plain_message(31);
  const std::vector<uint8_t> good = sealed(31);
  ASSERT_EQ(good.size(), 64u);
  int opened = 0, refused = 0;
  for (size_t at = 48; at < 64; ++at)
    for (int x = 1; x < 256; ++x) {
      std::vector<uint8_t> d = good;
      d[at] ^= (uint8_t)x;
      if (open_message(d.data(), 64, &KEY) == 31) {
        ++opened;
        EXPECT_EQ(0, memcmp(d.data(), original.data(), 31));
      } else {
        ++refused;
      }
    }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 16 * 255 * 9 / 10);
}

TEST(Envelope, RejectsEveryDamageAndLeavesTheBufferUnchanged) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    SessionKey key;
  };
  std::vector<Case> cases;
  SessionKey wrong = KEY;
  wrong.bytes[0] ^= 0x80;
  cases.push_back({"wrong key", sealed(30), wrong});
  for (int bit = 0; bit < 128; bit += 9) {
    std::vector<uint8_t> d = sealed(30);
    d[(size_t)bit / 8] ^= (uint8_t)(1 << (bit % 8));
    cases.push_back({"header bit", d, KEY});
  }
  for (size_t at : {16u, 31u, 32u, 47u}) {
    std::vector<uint8_t> d = sealed(30);
    d[at] ^= 0x10;
    cases.push_back({"ciphertext bit", d, KEY});
  }
  std::vector<uint8_t> longer = sealed(30);
  longer.push_back(0);
  cases.push_back({"one byte too many", longer, KEY});
  std::vector<uint8_t> shorter = sealed(30);
  shorter.pop_back();
  cases.push_back({"one byte too few", shorter, KEY});
  // A 64-byte datagram whose length field says 30: its size would be 48.
  std::vector<uint8_t> padded = sealed(30);
  padded.resize(64, 0);
  cases.push_back({"size disagrees with length", padded, KEY});
  cases.push_back({"header only", std::vector<uint8_t>(16, 0), KEY});
  cases.push_back({"too short", std::vector<uint8_t>(15, 0), KEY});
  cases.push_back({"too long", std::vector<uint8_t>(65536, 0), KEY});

  // Length fields out of range, sealed by hand with a correct digest so only the range
  // check can refuse them.
  for (int field : {15, 65501}) {
    uint8_t inner[48] = {};
    inner[0] = (uint8_t)field;
    inner[1] = (uint8_t)(field >> 8);
    std::vector<uint8_t> d(64, 0);
    build_header(d.data(), 2, 4, 1, 0, 1, 2);
    uint8_t iv[16];
    MD5(d.data(), 16, iv);
    ASSERT_EQ(aes128_cbc(&KEY, iv, inner, 48, d.data() + 16, 1), 0);
    cases.push_back({"length field out of range", d, KEY});
  }

  for (Case& c : cases) {
    std::vector<uint8_t> before = c.datagram;
    EXPECT_EQ(open_message(c.datagram.data(), (int)c.datagram.size(), &c.key), 0) << c.what;
    EXPECT_EQ(c.datagram, before) << c.what;
  }
}
