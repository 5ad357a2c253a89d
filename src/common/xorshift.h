// xorshift64*: a cheap seeded generator for what fault injection, the test link and the
// attack tool decide at random, so that one seed gives one run. Not for anything that must
// be unpredictable.
#pragma once
#include <cstdint>

inline uint64_t xorshift_next(uint64_t* state) {
  uint64_t x = *state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 2685821657736338717ull;
}

// A draw in [0, 1) from the top 53 bits.
inline double xorshift_uniform(uint64_t* state) {
  return (double)(xorshift_next(state) >> 11) / 9007199254740992.0;
}
