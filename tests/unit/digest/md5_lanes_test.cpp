// Every MD5 engine against OpenSSL's one-shot MD5: lengths around every padding boundary,
// random lengths up to 64 KiB and beyond, and every group size from one lane to more than
// a full group, with messages of different lengths side by side.
#include "md5_lanes.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class Md5Engines : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Where this processor lacks the engine there is nothing to compare; every machine
    // that builds the project runs at least OpenSSL and, on x86-64 since 2013, AVX2.
    if (!md5_engine_runs(GetParam())) GTEST_SKIP() << md5_engine_name(GetParam()) << " not here";
  }
};

std::vector<uint8_t> random_bytes(std::mt19937* rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = (uint8_t)(*rng)();
  return v;
}

// Digests `messages` with `engine` in one call and checks each against OpenSSL.
void expect_same_as_openssl(int engine, const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<Md5Job> jobs(messages.size());
  std::vector<uint8_t> out(messages.size() * 16, 0xEE);
  for (size_t i = 0; i < messages.size(); i++)
    jobs[i] = Md5Job{messages[i].data(), messages[i].size(), out.data() + 16 * i};
  ASSERT_EQ(md5_jobs_on(engine, jobs.data(), (int)jobs.size()), 0);
  for (size_t i = 0; i < messages.size(); i++) {
    uint8_t want[16];
    MD5(messages[i].data(), messages[i].size(), want);
    ASSERT_EQ(0, memcmp(want, out.data() + 16 * i, 16))
        << md5_engine_name(engine) << " message " << i << " of " << messages.size()
        << ", length " << messages[i].size();
  }
}

TEST_P(Md5Engines, PaddingBoundariesSideBySide) {
  std::mt19937 rng(7);
  // Each length ends the message at another place of its last block: empty, the last length
  // whose padding fits one block (55), the first that needs a second (56), whole blocks.
  const size_t lengths[] = {0, 1, 15, 16, 18, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128,
                            1858, 65536};
  std::vector<std::vector<uint8_t>> messages;
  for (size_t n : lengths) messages.push_back(random_bytes(&rng, n));
  expect_same_as_openssl(GetParam(), messages);
}

TEST_P(Md5Engines, EveryGroupSizeWithRandomLengths) {
  std::mt19937 rng(11 + GetParam());
  for (int count = 1; count <= 2 * MD5_LANES_MAX + 1; count++) {
    std::vector<std::vector<uint8_t>> messages;
    for (int i = 0; i < count; i++) messages.push_back(random_bytes(&rng, rng() % 70000));
    expect_same_as_openssl(GetParam(), messages);
  }
}

TEST_P(Md5Engines, EqualLengthsAsTheCallersSendThem) {
  // The envelope digests runs of equal datagrams and the file check 64 KiB steps: every
  // lane busy for the whole group.
  std::mt19937 rng(3);
  for (size_t length : {size_t(16), size_t(1858), size_t(65536)}) {
    std::vector<std::vector<uint8_t>> messages;
    for (int i = 0; i < 3 * MD5_LANES_MAX; i++) messages.push_back(random_bytes(&rng, length));
    expect_same_as_openssl(GetParam(), messages);
  }
}

TEST_P(Md5Engines, SameBytesInEveryLaneGiveTheSameDigest) {
  // Lanes that read the same message must not disturb each other's state.
  std::mt19937 rng(5);
  const std::vector<uint8_t> m = random_bytes(&rng, 1000);
  std::vector<std::vector<uint8_t>> messages(MD5_LANES_MAX, m);
  expect_same_as_openssl(GetParam(), messages);
}

INSTANTIATE_TEST_SUITE_P(All, Md5Engines,
                         ::testing::Values(MD5_ENGINE_OPENSSL, MD5_ENGINE_AVX2, MD5_ENGINE_AVX512),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(md5_engine_name(info.param));
                         });

TEST(Md5EngineChoice, SelectsOnlyWhatRunsAndDefaultsToTheWidest) {
  const int before = md5_engine_current();
  EXPECT_TRUE(md5_engine_runs(before));
  for (int engine = MD5_ENGINES - 1; engine > before; engine--) EXPECT_FALSE(md5_engine_runs(engine));
  EXPECT_EQ(md5_engine_select(-1), -1);
  EXPECT_EQ(md5_engine_select(MD5_ENGINES), -1);
  EXPECT_EQ(md5_jobs_on(MD5_ENGINES, nullptr, 0), -1);
  for (int engine = 0; engine < MD5_ENGINES; engine++) {
    if (!md5_engine_runs(engine)) {
      EXPECT_EQ(md5_engine_select(engine), -1);
      EXPECT_EQ(md5_engine_current(), before);
      continue;
    }
    ASSERT_EQ(md5_engine_select(engine), 0);
    EXPECT_EQ(md5_engine_current(), engine);
    // md5_jobs follows the selection and still agrees with OpenSSL.
    uint8_t a[100], b[3000], out[32], want[16];
    memset(a, 'a', sizeof a);
    memset(b, 'b', sizeof b);
    Md5Job jobs[2] = {{a, sizeof a, out}, {b, sizeof b, out + 16}};
    md5_jobs(jobs, 2);
    MD5(a, sizeof a, want);
    EXPECT_EQ(0, memcmp(want, out, 16));
    MD5(b, sizeof b, want);
    EXPECT_EQ(0, memcmp(want, out + 16, 16));
  }
  ASSERT_EQ(md5_engine_select(before), 0);
}

TEST(Md5EngineChoice, KnownDigestOfTheAlphabet) {
  // RFC 1321's test suite value, so the reference itself is checked once.
  const char* text = "abcdefghijklmnopqrstuvwxyz";
  uint8_t out[16];
  Md5Job job{text, strlen(text), out};
  md5_jobs(&job, 1);
  const uint8_t want[16] = {0xc3, 0xfc, 0xd3, 0xd7, 0x61, 0x92, 0xe4, 0x00,
                            0x7d, 0xfb, 0x49, 0x6c, 0xca, 0x67, 0xe1, 0x3b};
  EXPECT_EQ(0, memcmp(want, out, 16));
}

}  // namespace
