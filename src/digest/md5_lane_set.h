// What the vector engines of md5_lanes share: a group of up to 16 messages cut into the
// 64-byte blocks MD5 consumes, with each message's padded tail in a block of its own copy.
// The engines take block `j` of every lane from here, so only the arithmetic differs
// between them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "md5_lanes.h"

struct Md5LaneSet {
  int lanes = 0;                       // messages in the group (the rest of the lanes idle)
  uint64_t blocks[MD5_LANES_MAX] = {}; // blocks of each message, its padding included
  uint64_t whole[MD5_LANES_MAX] = {};  // blocks read straight from the message
  uint64_t most = 0;                   // the largest of `blocks`
  const uint8_t* data[MD5_LANES_MAX] = {};
  alignas(64) uint8_t tail[MD5_LANES_MAX][128];  // the last bytes, 0x80, zeros, bit length
};

// Prepares the lanes for `count` (1..16) jobs.
void md5_lane_set_fill(Md5LaneSet* set, const Md5Job* jobs, int count);

// Where block `j` of `lane` is: in the message, in its tail, or (for a lane that has
// finished or is idle) a block of zeros whose result is thrown away.
extern const uint8_t MD5_IDLE_BLOCK[64];
inline const uint8_t* md5_lane_block(const Md5LaneSet* set, int lane, uint64_t j) {
  if (lane >= set->lanes || j >= set->blocks[lane]) return MD5_IDLE_BLOCK;
  if (j < set->whole[lane]) return set->data[lane] + 64 * j;
  return set->tail[lane] + 64 * (j - set->whole[lane]);
}

// MD5's initial state words A, B, C, D.
constexpr uint32_t MD5_INITIAL[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// The vector engines: run every block of the set and leave each lane's final state words
// (A, B, C, D) in state[word][lane].
void md5_lanes_run_avx2(const Md5LaneSet* set, uint32_t state[4][MD5_LANES_MAX]);
void md5_lanes_run_avx512(const Md5LaneSet* set, uint32_t state[4][MD5_LANES_MAX]);
