// The manifest image: building and reading back, every refusal, and the name rule that
// keeps every file inside the data folder.
#include "manifest_image.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "md5_digest.h"

namespace {

ManifestRecord record(const char* name, uint8_t fill) {
  ManifestRecord r;
  memset(&r, 0, sizeof r);
  memset(r.identity, fill, sizeof r.identity);
  strcpy(r.name, name);
  return r;
}

// Assembles an image by hand from raw parts, then writes the digest over offset 32 on.
std::vector<uint8_t> raw_image(const std::string& tail) {
  // Sized once and filled in place: GCC 12 at -O2 takes an insert at the end of a full
  // vector for a copy past its old bounds (-Warray-bounds).
  std::vector<uint8_t> image(32 + tail.size(), 0xAB);
  std::copy(tail.begin(), tail.end(), image.begin() + 32);
  md5_digest(image.data() + 32, image.size() - 32, image.data());
  return image;
}

std::string entry(uint8_t fill, const std::string& name) {
  return std::string(24, (char)fill) + name + std::string(1, '\0');
}

std::string count16(int16_t n) { return std::string{(char)(n & 0xFF), (char)((n >> 8) & 0xFF)}; }

} // namespace

TEST(ManifestImage, BuildsAndReadsBack) {
  ManifestRecord records[] = {record("zelk.exe", 1), record("data\\films\\a.bin", 2)};
  uint8_t second[16];
  memset(second, 0x5A, 16);
  uint8_t image[512];
  int n = manifest_image_build(image, sizeof image, second, "release 7", records, 2);
  ASSERT_EQ(n, 32 + 10 + 2 + (24 + 9) + (24 + 17));
  uint8_t digest[16];
  md5_digest(image + 32, (size_t)n - 32, digest);
  EXPECT_EQ(0, memcmp(image, digest, 16));

  ManifestImage m;
  ASSERT_EQ(0, manifest_image_read(image, n, &m));
  EXPECT_EQ(2, m.count);
  EXPECT_STREQ("release 7", m.title);
  EXPECT_EQ(0, memcmp(m.second_digest, second, 16));
  EXPECT_STREQ("zelk.exe", m.records[0].name);
  EXPECT_STREQ("data\\films\\a.bin", m.records[1].name);
  EXPECT_EQ(0, memcmp(m.records[1].identity, records[1].identity, 24));
  manifest_image_free(&m);
  EXPECT_EQ(nullptr, m.records);
}

TEST(ManifestImage, TrailingBytesAreAcceptedWhenTheDigestCoversThem) {
  auto image = raw_image(std::string("t\0", 2) + count16(1) + entry(3, "a.txt") + "extra");
  ManifestImage m;
  ASSERT_EQ(0, manifest_image_read(image.data(), (int)image.size(), &m));
  EXPECT_EQ(1, m.count);
  manifest_image_free(&m);
}

TEST(ManifestImage, LongTextsAreCutTo127BytesAndReadOn) {
  std::string long_name(200, 'n');
  auto image = raw_image(std::string("t\0", 2) + count16(2) + entry(3, long_name) + entry(4, "b"));
  ManifestImage m;
  ASSERT_EQ(0, manifest_image_read(image.data(), (int)image.size(), &m));
  EXPECT_EQ(127u, strlen(m.records[0].name));
  EXPECT_STREQ("b", m.records[1].name);
  manifest_image_free(&m);
}

TEST(ManifestImage, RefusesDamagedImages) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  auto good = raw_image(std::string("t\0", 2) + count16(1) + entry(3, "a.txt"));
  auto wrong_digest = good;
  wrong_digest[40] ^= 1;
  auto short_header = std::vector<uint8_t>(good.begin(), good.begin() + 31);
  Case cases[] = {
      {"wrong digest", wrong_digest},
      {"shorter than the header", short_header},
      {"title without terminator", raw_image("title")},
      {"count missing", raw_image(std::string("t\0", 2))},
      {"count zero", raw_image(std::string("t\0", 2) + count16(0))},
      {"count negative", raw_image(std::string("t\0", 2) + count16(-1) + entry(3, "a"))},
      {"entry cut short", raw_image(std::string("t\0", 2) + count16(1) + std::string(20, 'x'))},
      {"last name without terminator",
       raw_image(std::string("t\0", 2) + count16(1) + std::string(24, 'x') + "abc")},
      {"fewer entries than counted", raw_image(std::string("t\0", 2) + count16(2) + entry(3, "a"))},
  };
  for (auto& c : cases) {
    ManifestImage m;
    memset(&m, 0x77, sizeof m);
    EXPECT_EQ(-1, manifest_image_read(c.image.data(), (int)c.image.size(), &m)) << c.what;
    EXPECT_EQ(nullptr, m.records) << c.what;
    EXPECT_EQ(0, m.count) << c.what;
  }
}

TEST(ManifestImage, NameRule) {
  struct Case {
    const char* name;
    int safe;
  } cases[] = {
      {"zelk.exe", 1},
      {"data\\films\\a.bin", 1},
      {"data/films/a.bin", 1},
      {"a..b\\c...d", 1},
      {".hidden", 1},
      {"", 0},
      {"\\windows\\system32\\x.dll", 0},
      {"/etc/passwd", 0},
      {"\\\\host\\share\\x", 0},
      {"C:\\x.txt", 0},
      {"C:x.txt", 0},
      {"file.txt:stream", 0},
      {"..\\x.txt", 0},
      {"a\\..\\..\\x.txt", 0},
      {"a/../x.txt", 0},
      {"a\\..", 0},
      {"..", 0},
      {".", 0},
      {"a\\.\\b", 0},
      {"a\\... \\b", 0},
      {"a\\.. \\b", 0},
      {"a\\\\b", 0},
      {"dir\\", 0},
  };
  for (auto& c : cases) EXPECT_EQ(c.safe, manifest_name_is_safe(c.name)) << '"' << c.name << '"';
}

TEST(ManifestImage, AnUnsafeNameRefusesTheWholeManifest) {
  const char* bad[] = {"..\\evil.dll", "C:\\evil.dll", "\\\\srv\\s\\evil.dll", "a\\..\\..\\e"};
  for (const char* name : bad) {
    auto image = raw_image(std::string("t\0", 2) + count16(2) + entry(1, "zelk.exe") + entry(2, name));
    ManifestImage m;
    EXPECT_EQ(-1, manifest_image_read(image.data(), (int)image.size(), &m)) << name;
    EXPECT_EQ(nullptr, m.records);
  }
}

TEST(ManifestImage, BuildRefusesWhatCannotBeStored) {
  ManifestRecord ok = record("a", 1);
  ManifestRecord unsafe = record("..\\a", 1);
  uint8_t image[128];
  EXPECT_EQ(-1, manifest_image_build(image, sizeof image, nullptr, "t", &unsafe, 1));
  EXPECT_EQ(-1, manifest_image_build(image, sizeof image, nullptr, "t", &ok, 0));
  EXPECT_EQ(-1, manifest_image_build(image, 40, nullptr, "t", &ok, 1));  // does not fit
  std::string long_title(128, 't');
  EXPECT_EQ(-1, manifest_image_build(image, sizeof image, nullptr, long_title.c_str(), &ok, 1));
  ManifestRecord unterminated;
  memset(&unterminated, 'x', sizeof unterminated);
  EXPECT_EQ(-1, manifest_image_build(image, sizeof image, nullptr, "t", &unterminated, 1));
}
