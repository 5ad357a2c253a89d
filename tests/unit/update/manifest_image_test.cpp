// The manifest image: building and reading back, every refusal, and the name and size rule
// held to all entries together.
#include "manifest_image.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "md5_digest.h"

namespace {

// An identity of `fill` bytes' size whose digest is `fill` repeated.
void fill_identity(uint8_t* identity, uint8_t fill) {
  memset(identity, 0, 8);
  identity[0] = fill;
  memset(identity + 8, fill, 16);
}

ManifestRecord record(const char* name, uint8_t fill) {
  ManifestRecord r;
  memset(&r, 0, sizeof r);
  fill_identity(r.identity, fill);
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
  uint8_t identity[24];
  fill_identity(identity, fill);
  return std::string((const char*)identity, 24) + name + std::string(1, '\0');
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

TEST(ManifestImage, ALongTitleIsCutButALongNameRefusesTheImage) {
  std::string long_text(200, 'n');
  auto image = raw_image(long_text + std::string(1, '\0') + count16(2) + entry(3, "zelk.exe") + entry(4, "b"));
  ManifestImage m;
  ASSERT_EQ(0, manifest_image_read(image.data(), (int)image.size(), &m));
  EXPECT_EQ(127u, strlen(m.title));
  EXPECT_STREQ("b", m.records[1].name);
  manifest_image_free(&m);
  // A cut name would be another file (and could lose its extension in the middle of a
  // double-byte character): the whole manifest is refused.
  for (const std::string& name : {std::string(128, 'n'), std::string(127, 'n') + "\xd6\xd0"}) {
    image = raw_image(std::string("t\0", 2) + count16(2) + entry(3, "zelk.exe") + entry(4, name));
    EXPECT_EQ(-1, manifest_image_read(image.data(), (int)image.size(), &m)) << name.size();
  }
  image = raw_image(std::string("t\0", 2) + count16(2) + entry(3, "zelk.exe") + entry(4, std::string(127, 'n')));
  ASSERT_EQ(0, manifest_image_read(image.data(), (int)image.size(), &m));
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

TEST(ManifestImage, OneEntryAgainstTheRulesRefusesTheWholeManifest) {
  const std::string bad[] = {entry(2, "..\\evil.dll"), entry(2, "C:\\evil.dll"),
                             entry(2, "\\\\srv\\s\\evil.dll"), entry(2, "a\\..\\..\\e"),
                             entry(2, "con"), entry(2, "resources.dat"), entry(2, "ZELK.EXE"),
                             std::string("\0\0\0\x80\0\0\0\0", 8) + std::string(16, 2) + "2GiB" + std::string(1, '\0')};
  for (const std::string& second : bad) {
    auto image = raw_image(std::string("t\0", 2) + count16(2) + entry(1, "zelk.exe") + second);
    ManifestImage m;
    EXPECT_EQ(-1, manifest_image_read(image.data(), (int)image.size(), &m)) << second.substr(24);
    EXPECT_EQ(nullptr, m.records);
  }
  // An empty launcher can never run.
  auto image = raw_image(std::string("t\0", 2) + count16(2) + entry(0, "zelk.exe") + entry(0, "empty"));
  ManifestImage m;
  EXPECT_EQ(-1, manifest_image_read(image.data(), (int)image.size(), &m));
  image = raw_image(std::string("t\0", 2) + count16(2) + entry(1, "zelk.exe") + entry(0, "empty"));
  ASSERT_EQ(0, manifest_image_read(image.data(), (int)image.size(), &m));
  manifest_image_free(&m);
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
  ManifestRecord twins[] = {record("zelk.exe", 1), record("a", 2), record("A", 3)};
  EXPECT_EQ(-1, manifest_image_build(image, sizeof image, nullptr, "t", twins, 3));
  const char* names[] = {"zelk.exe", "a"};
  EXPECT_EQ(32 + 2 + 2 + (24 + 9) + (24 + 2), manifest_image_size("t", names, 2));
}
