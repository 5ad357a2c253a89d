// The AVX2 engine: each 256-bit register holds one 32-bit word of 8 messages, and two such
// groups of 8 run interleaved step by step. One group alone waits on each step's result
// (about six operations in a chain, as AVX2 has no rotate and no three-input logic); a
// second, independent chain fills those waits, so 16 messages cost little more than 8.
// Built with a target attribute on its functions only, so the rest of the program needs no
// AVX2 flags; md5_lanes calls it only where the processor has AVX2.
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

// Eight words of block `j` of the 8 lanes from `first_lane` (`half` 0: words 0-7, 1: words 8-15), one
// register a word: the lanes' half blocks are loaded whole (a row each) and the 8 x 8
// matrix of words transposed in registers, which costs far less than gathering each word
// from 8 places.
LANE_TARGET inline void load_half(const Md5LaneSet* set, int first_lane, uint64_t j, int half, Vec* W) {
  Vec r[8], t[8];
  for (int lane = 0; lane < 8; lane++)
    r[lane] = _mm256_loadu_si256((const Vec*)(md5_lane_block(set, first_lane + lane, j) + 32 * half));
  // Pairs of lanes interleaved word by word, then pairs of words: afterwards each 128-bit
  // half h of r[4k + i] holds lanes 4k..4k+3 of word 4h + i.
  for (int k = 0; k < 4; k++) {
    t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; k++) {
    r[4 * k + 0] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
    r[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
    r[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
    r[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
  }
  for (int i = 0; i < 4; i++) {
    W[i] = _mm256_permute2x128_si256(r[i], r[4 + i], 0x20);
    W[4 + i] = _mm256_permute2x128_si256(r[i], r[4 + i], 0x31);
  }
}

}  // namespace

// One step in both groups: lanes 0-7 in a0..d0 with words W0, lanes 8-15 in a1..d1 with W1.
#define MD5_STEP(FN, a, b, c, d, w, k, s)                                                   \
  a##0 = v_add(b##0, v_rol<s>(v_add(v_add(a##0, FN(b##0, c##0, d##0)), v_add(W0[w], v_word(k))))); \
  a##1 = v_add(b##1, v_rol<s>(v_add(v_add(a##1, FN(b##1, c##1, d##1)), v_add(W1[w], v_word(k)))))
#define V_F(b, c, d) v_f(b, c, d)
#define V_G(b, c, d) v_g(b, c, d)
#define V_H(b, c, d) v_h(b, c, d)
#define V_I(b, c, d) v_i(b, c, d)

namespace {

// The keep mask of the 8 lanes from `first_lane` at block `j`: all ones where the lane's
// message has block j, zero where its state must stay.
LANE_TARGET inline Vec keep_mask(const Md5LaneSet* set, int first_lane, uint64_t j) {
  alignas(32) int32_t active[8];
  for (int k = 0; k < 8; k++) {
    const int lane = first_lane + k;
    active[k] = lane < set->lanes && j < set->blocks[lane] ? -1 : 0;
  }
  return _mm256_load_si256((const Vec*)active);
}

LANE_TARGET inline void store_lanes(uint32_t* out, Vec low, Vec high) {
  _mm256_storeu_si256((Vec*)out, low);
  _mm256_storeu_si256((Vec*)(out + 8), high);
}

}  // namespace

LANE_TARGET void md5_lanes_run_avx2(const Md5LaneSet* set, uint32_t state[4][MD5_LANES_MAX]) {
  Vec sa0 = v_word(MD5_INITIAL[0]), sb0 = v_word(MD5_INITIAL[1]);
  Vec sc0 = v_word(MD5_INITIAL[2]), sd0 = v_word(MD5_INITIAL[3]);
  Vec sa1 = sa0, sb1 = sb0, sc1 = sc0, sd1 = sd0;
  for (uint64_t j = 0; j < set->most; j++) {
    const Vec keep0 = keep_mask(set, 0, j), keep1 = keep_mask(set, 8, j);
    Vec W0[16], W1[16];
    load_half(set, 0, j, 0, W0);
    load_half(set, 0, j, 1, W0 + 8);
    load_half(set, 8, j, 0, W1);
    load_half(set, 8, j, 1, W1 + 8);
    Vec a0 = sa0, b0 = sb0, c0 = sc0, d0 = sd0;
    Vec a1 = sa1, b1 = sb1, c1 = sc1, d1 = sd1;
#include "md5_lane_steps.inc"
    // Lanes whose message has ended keep their state.
    sa0 = v_add(sa0, _mm256_and_si256(a0, keep0));
    sb0 = v_add(sb0, _mm256_and_si256(b0, keep0));
    sc0 = v_add(sc0, _mm256_and_si256(c0, keep0));
    sd0 = v_add(sd0, _mm256_and_si256(d0, keep0));
    sa1 = v_add(sa1, _mm256_and_si256(a1, keep1));
    sb1 = v_add(sb1, _mm256_and_si256(b1, keep1));
    sc1 = v_add(sc1, _mm256_and_si256(c1, keep1));
    sd1 = v_add(sd1, _mm256_and_si256(d1, keep1));
  }
  store_lanes(state[0], sa0, sa1);
  store_lanes(state[1], sb0, sb1);
  store_lanes(state[2], sc0, sc1);
  store_lanes(state[3], sd0, sd1);
}

#else

void md5_lanes_run_avx2(const Md5LaneSet*, uint32_t[4][MD5_LANES_MAX]) {}

#endif
