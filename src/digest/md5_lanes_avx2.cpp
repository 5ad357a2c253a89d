// The 8-lane engine: each 256-bit register holds one 32-bit word of 8 messages. Built with a
// target attribute on its functions only, so the rest of the program needs no AVX2 flags;
// md5_lanes calls it only where the processor has AVX2.
#include "md5_lane_set.h"

#if ZELK_MD5_VECTOR
#include <immintrin.h>

#define LANE_TARGET __attribute__((target("avx2")))

namespace {

using Vec = __m256i;

LANE_TARGET inline Vec v_add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
LANE_TARGET inline Vec v_word(uint32_t k) { return _mm256_set1_epi32((int)k); }
LANE_TARGET inline Vec v_f(Vec b, Vec c, Vec d) {
  return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
LANE_TARGET inline Vec v_g(Vec b, Vec c, Vec d) {
  return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
}
LANE_TARGET inline Vec v_h(Vec b, Vec c, Vec d) {
  return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
}
LANE_TARGET inline Vec v_i(Vec b, Vec c, Vec d) {
  const Vec ones = _mm256_set1_epi32(-1);
  return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)));
}
template <int S>
LANE_TARGET inline Vec v_rol(Vec x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

// Word `w` of the current block of every lane, gathered through the lanes' block addresses,
// which are kept as offsets from the idle block so that every address is formed from a
// real object.
LANE_TARGET inline Vec gather_word(Vec low, Vec high, int w) {
  const int* base = (const int*)(MD5_IDLE_BLOCK + 4 * w);
  __m128i a = _mm256_i64gather_epi32(base, low, 1);
  __m128i b = _mm256_i64gather_epi32(base, high, 1);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

}  // namespace

#define V_ADD(x, y) v_add(x, y)
#define V_WORD(k) v_word(k)
#define V_ROL(x, s) v_rol<s>(x)
#define V_F(b, c, d) v_f(b, c, d)
#define V_G(b, c, d) v_g(b, c, d)
#define V_H(b, c, d) v_h(b, c, d)
#define V_I(b, c, d) v_i(b, c, d)

LANE_TARGET void md5_lanes_run_avx2(const Md5LaneSet* set, uint32_t state[4][MD5_LANES_MAX]) {
  Vec sa = v_word(MD5_INITIAL[0]), sb = v_word(MD5_INITIAL[1]);
  Vec sc = v_word(MD5_INITIAL[2]), sd = v_word(MD5_INITIAL[3]);
  alignas(32) int64_t offset[8];
  alignas(32) int32_t active[8];
  for (uint64_t j = 0; j < set->most; j++) {
    for (int lane = 0; lane < 8; lane++) {
      offset[lane] = (int64_t)((uintptr_t)md5_lane_block(set, lane, j) - (uintptr_t)MD5_IDLE_BLOCK);
      active[lane] = lane < set->lanes && j < set->blocks[lane] ? -1 : 0;
    }
    const Vec low = _mm256_load_si256((const Vec*)offset);
    const Vec high = _mm256_load_si256((const Vec*)(offset + 4));
    const Vec keep = _mm256_load_si256((const Vec*)active);
    Vec W[16];
    for (int w = 0; w < 16; w++) W[w] = gather_word(low, high, w);
    Vec a = sa, b = sb, c = sc, d = sd;
#include "md5_lane_steps.inc"
    // Lanes whose message has ended keep their state.
    sa = v_add(sa, _mm256_and_si256(a, keep));
    sb = v_add(sb, _mm256_and_si256(b, keep));
    sc = v_add(sc, _mm256_and_si256(c, keep));
    sd = v_add(sd, _mm256_and_si256(d, keep));
  }
  _mm256_storeu_si256((Vec*)state[0], sa);
  _mm256_storeu_si256((Vec*)state[1], sb);
  _mm256_storeu_si256((Vec*)state[2], sc);
  _mm256_storeu_si256((Vec*)state[3], sd);
}

#else

void md5_lanes_run_avx2(const Md5LaneSet*, uint32_t[4][MD5_LANES_MAX]) {}

#endif
