// File identities: the chunk table and the chained digest, with the short-read rule that
// hashes a step's whole work buffer. Expected digests are rebuilt here from the rule's
// statement, step by step, so the test does not reuse the code under test.
#include "file_digest.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include "md5_digest.h"
#include "md5_lanes.h"
#include "os_clock.h"

namespace {

// A virtual clock that only counts the time slept, so the 10 ms pauses cost nothing.
struct SleepCounter {
  uint32_t now = 0;
  uint32_t slept = 0;
  OsClock clock{[](void* s) { return ((SleepCounter*)s)->now; },
                [](void*) { return (int64_t)1700000000; },
                [](void* s, uint32_t ms) {
                  ((SleepCounter*)s)->now += ms;
                  ((SleepCounter*)s)->slept += ms;
                },
                this};
};

class FileDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir = (std::filesystem::temp_directory_path() / ("zelk-digest-" + std::to_string(seed()))).string();
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    os_clock_install(&counter.clock);
  }
  void TearDown() override {
    os_clock_install(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  std::string dir;
  SleepCounter counter;
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  return v;
}

// One step of the chain over a 64 KiB work buffer given in full.
void chain_step(uint8_t chain[32], const std::vector<uint8_t>& work) {
  ASSERT_EQ((size_t)DIGEST_STEP, work.size());
  md5_digest(work.data(), work.size(), chain + 16);
  md5_digest(chain, 32, chain);
}

// The work buffer of one step: `count` bytes of the file at `at`, then what the buffer
// held before (zeros, or the previous step of the same chunk).
std::vector<uint8_t> step_buffer(const std::vector<uint8_t>& file, size_t at, size_t count,
                                 const std::vector<uint8_t>& before) {
  std::vector<uint8_t> work = before;
  memcpy(work.data(), file.data() + at, count);
  return work;
}

} // namespace

TEST(ChunkSize, Table) {
  struct Case {
    int64_t size;
    int32_t chunk;
  } cases[] = {
      {-1, 0},
      {0, 0},
      {1, 0x10000},
      {0xFFFFF, 0x10000},
      {0x100000, 0x20000},
      {0x3FFFFF, 0x20000},
      {0x400000, 0x80000},
      {0x1FFFFFF, 0x80000},
      {0x2000000, 0x100000},
      {0x8000000, 0x200000},
      {0x20000000, 0x400000},
      {(int64_t)2 << 30, 0x800000},
      {((int64_t)8 << 30) - 1, 0x800000},
      {(int64_t)8 << 30, 0x2000000},
      {(int64_t)32 << 30, 0x8000000},
      {(int64_t)128 << 30, 0x40000000},
      {(int64_t)1 << 40, 0x40000000},
  };
  for (auto& c : cases) EXPECT_EQ(c.chunk, chunk_size_for(c.size)) << c.size;
  // Below 1 TiB no file needs more than 1024 chunk digests.
  int64_t edges[] = {0xFFFFF, 0x3FFFFF, 0x1FFFFFF, 0x7FFFFFF, 0x1FFFFFFF, ((int64_t)2 << 30) - 1,
                     ((int64_t)8 << 30) - 1, ((int64_t)32 << 30) - 1, ((int64_t)128 << 30) - 1,
                     ((int64_t)1 << 40) - 1};
  for (int64_t s : edges) EXPECT_LE((s - 1) / chunk_size_for(s) + 1, MAX_CHUNK_DIGESTS) << s;
}

TEST_F(FileDigest, EdgeCasesOfTheShortReadRule) {
  const std::vector<uint8_t> zeros(DIGEST_STEP, 0);
  struct Case {
    const char* what;
    size_t size;
    int chunks;
  } cases[] = {
      {"exactly one step", 65536, 1},
      {"one byte into a second chunk", 65537, 2},
      {"200 KiB, fourth chunk 8 KiB", 200 * 1024, 4},
      {"1 MiB + 1: 128 KiB chunks", 0x100001, 9},
      {"1,266,112 bytes: second step of the last chunk is short", 1266112, 10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = pattern(c.size);
    std::string path = write("f.bin", bytes);
    int32_t chunk = chunk_size_for((int64_t)c.size);

    // Expected: every chunk from a zeroed buffer, each step's read laid over the previous.
    std::vector<std::vector<uint8_t>> expected;
    uint8_t chain[32] = {};
    for (size_t start = 0; start < c.size; start += (size_t)chunk) {
      std::vector<uint8_t> work = zeros;
      for (size_t off = start; off < start + (size_t)chunk && off < c.size; off += DIGEST_STEP) {
        size_t n = std::min((size_t)DIGEST_STEP, c.size - off);
        work = step_buffer(bytes, off, n, work);
        chain_step(chain, work);
      }
      expected.emplace_back(chain, chain + 16);
    }
    ASSERT_EQ((size_t)c.chunks, expected.size());

    static uint8_t digests[MAX_CHUNK_DIGESTS][16];
    counter.slept = 0;
    ASSERT_EQ(c.chunks, digest_file(path.c_str(), (int64_t)c.size, digests));
    for (int i = 0; i < c.chunks; i++)
      EXPECT_EQ(0, memcmp(digests[i], expected[i].data(), 16)) << "chunk " << i;
    EXPECT_EQ((uint32_t)c.chunks * DIGEST_PAUSE_MS, counter.slept);

    uint8_t identity[IDENTITY_SIZE];
    ASSERT_EQ(0, file_identity(path.c_str(), identity));
    EXPECT_EQ((int64_t)c.size, identity_size(identity));
    uint8_t content[16];
    md5_digest(digests, (size_t)c.chunks * 16, content);
    EXPECT_EQ(0, memcmp(identity + 8, content, 16));
  }
}

TEST_F(FileDigest, TheShortStepKeepsTheTailOfThePreviousStep) {
  // 65537 bytes: the second chunk's only step holds one byte and 65535 zeros.
  auto bytes = pattern(65537);
  std::string path = write("g.bin", bytes);
  uint8_t digests[2][16];
  ASSERT_EQ(2, digest_file_paced(path.c_str(), 65537, digests, 0));
  std::vector<uint8_t> work(DIGEST_STEP, 0);
  uint8_t chain[32] = {};
  memcpy(work.data(), bytes.data(), DIGEST_STEP);
  chain_step(chain, work);
  std::fill(work.begin(), work.end(), 0);
  work[0] = bytes[65536];
  chain_step(chain, work);
  EXPECT_EQ(0, memcmp(digests[1], chain, 16));
  EXPECT_EQ(0u, counter.slept);
}

TEST_F(FileDigest, EmptyFilesAndFailures) {
  uint8_t identity[IDENTITY_SIZE];
  static uint8_t digests[MAX_CHUNK_DIGESTS][16];
  // An empty file has no chunk; its identity is size 0 and the MD5 of nothing.
  std::string empty = write("empty", {});
  ASSERT_EQ(0, file_identity(empty.c_str(), identity));
  const uint8_t md5_of_nothing[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                      0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(0, identity_size(identity));
  EXPECT_EQ(0, memcmp(identity + 8, md5_of_nothing, 16));
  EXPECT_EQ(0, digest_file(empty.c_str(), 0, digests));
  std::string missing = dir + "/missing";
  EXPECT_EQ(-1, file_identity(missing.c_str(), identity));
  EXPECT_EQ(0, digest_file(missing.c_str(), 100, digests));
  // More chunks than the digest array holds is refused rather than overrun.
  EXPECT_EQ(0, digest_file(missing.c_str(), (int64_t)2000 << 30, digests));
}

TEST_F(FileDigest, ChangedContentChangesTheIdentity) {
  auto bytes = pattern(300000);
  std::string path = write("h.bin", bytes);
  uint8_t a[IDENTITY_SIZE], b[IDENTITY_SIZE];
  ASSERT_EQ(0, file_identity(path.c_str(), a));
  bytes[299999] ^= 1;
  write("h.bin", bytes);
  ASSERT_EQ(0, file_identity(path.c_str(), b));
  EXPECT_NE(0, memcmp(a, b, IDENTITY_SIZE));
}

namespace {

// The steps of a chunk are digested side by side in MD5 lanes; each lane's buffer must hold
// what the single work buffer would hold, also when the short step falls in another group
// of lanes than the step before it. Files with 8 and 16 steps a chunk, under every engine.
class FileDigestLanes : public FileDigest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (!md5_engine_runs(GetParam())) GTEST_SKIP() << md5_engine_name(GetParam()) << " not here";
    FileDigest::SetUp();
    before = md5_engine_current();
    ASSERT_EQ(0, md5_engine_select(GetParam()));
  }
  void TearDown() override {
    if (before >= 0) md5_engine_select(before);
    FileDigest::TearDown();
  }
  int before = -1;
};

TEST_P(FileDigestLanes, ManyStepsAChunkGiveTheSingleBufferDigests) {
  const std::vector<uint8_t> zeros(DIGEST_STEP, 0);
  struct Case {
    const char* what;
    size_t size;
  } cases[] = {
      {"512 KiB chunks, the last one a step and five bytes", 0x400000 + 65536 + 5},
      {"1 MiB chunks, the last short after eight whole steps", 0x2000000 + 8 * 65536 + 1000},
      {"1 MiB chunks, whole", 0x2000000 + 0x100000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = pattern(c.size);
    std::string path = write("lanes.bin", bytes);
    const size_t chunk = (size_t)chunk_size_for((int64_t)c.size);
    std::vector<std::vector<uint8_t>> expected;
    uint8_t chain[32] = {};
    for (size_t start = 0; start < c.size; start += chunk) {
      std::vector<uint8_t> work = zeros;
      for (size_t off = start; off < start + chunk && off < c.size; off += DIGEST_STEP) {
        work = step_buffer(bytes, off, std::min((size_t)DIGEST_STEP, c.size - off), work);
        chain_step(chain, work);
      }
      expected.emplace_back(chain, chain + 16);
    }
    static uint8_t digests[MAX_CHUNK_DIGESTS][16];
    counter.slept = 0;
    ASSERT_EQ((int)expected.size(), digest_file(path.c_str(), (int64_t)c.size, digests));
    for (size_t i = 0; i < expected.size(); i++)
      EXPECT_EQ(0, memcmp(digests[i], expected[i].data(), 16)) << "chunk " << i;
    // The pause after every chunk stays.
    EXPECT_EQ((uint32_t)expected.size() * DIGEST_PAUSE_MS, counter.slept);
  }
}

INSTANTIATE_TEST_SUITE_P(All, FileDigestLanes,
                         ::testing::Values(MD5_ENGINE_OPENSSL, MD5_ENGINE_AVX2, MD5_ENGINE_AVX512),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(md5_engine_name(info.param));
                         });

}  // namespace
