// The worker's small pure pieces: its generator, the shuffle of update servers, the
// puzzle and the RSA key block.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "announcement.h"
#include "key_block.h"
#include "md5_digest.h"
#include "puzzle.h"
#include "update_fixture.h"
#include "worker_random.h"
#include <zelk_settings.h>

TEST(WorkerRandom, LinearCongruentialOutputs) {
  worker_random_seed(0);
  // state 2531011 -> bits 16..30; then state * 214013 + 2531011.
  uint32_t state = 0;
  for (int i = 0; i < 5; i++) {
    state = state * 214013u + 2531011u;
    EXPECT_EQ((int)((state >> 16) & 0x7FFF), worker_random());
  }
  worker_random_seed(1);
  EXPECT_EQ(41, worker_random());  // the well-known first output for seed 1
}

namespace {
std::vector<int> draws;
size_t next_draw = 0;
int scripted() { return draws[next_draw++]; }
std::vector<uint32_t> shuffled(std::vector<uint32_t> slots, std::vector<int> d) {
  draws = d;
  next_draw = 0;
  std::vector<uint32_t> out(slots.size());
  shuffle_server_ids(slots.data(), (int)slots.size(), out.data(), scripted);
  return out;
}
} // namespace

TEST(Shuffle, StartIndexCountsSlotsAndSkipsTakenOnes) {
  // k = 3: j = v * r / 32768. Draws for j = 2 (r 3), j = 1 (r 2), j = 0 (r 1).
  EXPECT_EQ((std::vector<uint32_t>{30, 20, 10}), shuffled({10, 20, 30}, {30000, 20000, 0}));
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30}), shuffled({10, 20, 30}, {0, 0, 0}));
  // j = 2 first, then j = 1 of r = 2 finds slot 1, then the last from j = 0 wraps to 0.
  EXPECT_EQ((std::vector<uint32_t>{30, 20, 10}), shuffled({10, 20, 30}, {32767, 32767, 32767}));
  // Slot 0 taken first; the next start at slot 0 moves on to slot 1.
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30}), shuffled({10, 20, 30}, {0, 0, 32767}));
  EXPECT_EQ((std::vector<uint32_t>{7}), shuffled({7}, {12345}));
}

TEST(Puzzle, FindsTheSmallestCounterAndGivesUpAtTheLimit) {
  uint8_t salt_target[8] = {9, 8, 7, 6, 5, 4, 0, 0};
  uint8_t input[14] = {0x2A, 0, 0, 0, 9, 8, 7, 6, 5, 4, 0, 0, 0, 0};
  uint8_t digest[16];
  md5_digest(input, 14, digest);
  salt_target[6] = digest[0];
  salt_target[7] = digest[1];
  uint32_t answer = 99;
  ASSERT_EQ(0, solve_puzzle(0x2A, salt_target, PUZZLE_LIMIT, &answer));
  EXPECT_EQ(0u, answer);  // met at i = 0

  // A target met only at some later counter: the answer is the first that fits.
  uint8_t later[8] = {1, 1, 1, 1, 1, 1, 0, 0};
  input[0] = 5;
  memcpy(input + 4, later, 6);
  input[10] = 200;  // counter 200
  md5_digest(input, 14, digest);
  later[6] = digest[0];
  later[7] = digest[1];
  ASSERT_EQ(0, solve_puzzle(5, later, PUZZLE_LIMIT, &answer));
  EXPECT_LE(answer, 200u);
  EXPECT_TRUE(puzzle_answer_fits(5, later, answer));
  for (uint32_t i = 0; i < answer; i++) ASSERT_FALSE(puzzle_answer_fits(5, later, i));
  if (answer > 0) {
    EXPECT_EQ(-1, solve_puzzle(5, later, answer, &answer));
  }
}

TEST(KeyBlock, LayoutAndRawRsaRoundTrip) {
  uint8_t key[16];
  for (int i = 0; i < 16; i++) key[i] = (uint8_t)(0xC0 + i);
  uint8_t block[KEY_BLOCK_SIZE];
  ASSERT_EQ(0, build_key_block(block, 0x11223344, 9, key));
  const uint8_t head[16] = {0x10, 0x27, 0, 0, 26, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 9, 0, 0, 0};
  EXPECT_EQ(0, memcmp(block, head, 16));
  for (int i = 16; i < 32; i++) EXPECT_EQ(0, block[i]);
  EXPECT_EQ(0, memcmp(block + 32, key, 16));
  uint8_t check[16];
  md5_digest(block, 48, check);
  EXPECT_EQ(0, memcmp(block + 48, check, 16));

  uint8_t a[KEY_BLOCK_SIZE], b[KEY_BLOCK_SIZE];
  const uint8_t* der = zelk_settings::SERVER_PUBLIC_KEY;
  ASSERT_EQ(0, encrypt_key_block(der, sizeof zelk_settings::SERVER_PUBLIC_KEY, 0x11223344, 9, key, a));
  ASSERT_EQ(0, encrypt_key_block(der, sizeof zelk_settings::SERVER_PUBLIC_KEY, 0x11223344, 9, key, b));
  EXPECT_NE(0, memcmp(a, b, KEY_BLOCK_SIZE));  // fresh random bytes every time
  uint8_t plain[KEY_BLOCK_SIZE];
  ASSERT_TRUE(server_decrypt_key_block(a, plain));
  EXPECT_EQ(0, memcmp(plain, head, 16));
  EXPECT_EQ(0, memcmp(plain + 32, key, 16));
  md5_digest(plain, 48, check);
  EXPECT_EQ(0, memcmp(plain + 48, check, 16));

  uint8_t broken[10] = {0x30, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(-1, encrypt_key_block(broken, sizeof broken, 1, 0, key, a));
}
