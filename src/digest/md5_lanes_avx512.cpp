// The 16-lane engine: each 512-bit register holds one 32-bit word of 16 messages. Built with
// a target attribute on its functions only, so the rest of the program needs no AVX-512
// flags and runs on any x86-64; md5_lanes calls it only where the processor has AVX-512F.
#include "md5_lane_set.h"

#if ZELK_MD5_VECTOR
// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register,
// which its optimiser may then report as maybe uninitialised in a Release build; those
// lanes are always written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define LANE_TARGET __attribute__((target("avx512f")))

namespace {

using Vec = __m512i;

LANE_TARGET inline Vec v_add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
LANE_TARGET inline Vec v_word(uint32_t k) { return _mm512_set1_epi32((int)k); }
// The round functions as three-input truth tables: F = b ? c : d, G = d ? b : c,
// H = b ^ c ^ d, I = c ^ (b | ~d).
LANE_TARGET inline Vec v_f(Vec b, Vec c, Vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0xCA); }
LANE_TARGET inline Vec v_g(Vec b, Vec c, Vec d) { return _mm512_ternarylogic_epi32(d, b, c, 0xCA); }
LANE_TARGET inline Vec v_h(Vec b, Vec c, Vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0x96); }
LANE_TARGET inline Vec v_i(Vec b, Vec c, Vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0x39); }

// The words of block `j` of every lane, one register a word: the 16 lanes' blocks are
// loaded whole (a row each) and the 16 x 16 matrix of words transposed in registers, which
// costs far less than gathering each word from 16 places.
LANE_TARGET inline void load_words(const Md5LaneSet* set, uint64_t j, Vec W[16]) {
  Vec r[16], t[16];
  for (int lane = 0; lane < 16; lane++) r[lane] = _mm512_loadu_si512(md5_lane_block(set, lane, j));
  // Pairs of lanes interleaved word by word, then pairs of words: afterwards each 128-bit
  // quarter q of r[4k + i] holds lanes 4k..4k+3 of word 4q + i.
  for (int k = 0; k < 8; k++) {
    t[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 4; k++) {
    r[4 * k + 0] = _mm512_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
    r[4 * k + 1] = _mm512_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
    r[4 * k + 2] = _mm512_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
    r[4 * k + 3] = _mm512_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
  }
  // The 4 x 4 transpose of quarters gathers each word's four groups of lanes.
  for (int i = 0; i < 4; i++) {
    const Vec s0 = _mm512_shuffle_i32x4(r[i], r[4 + i], 0x44);
    const Vec s1 = _mm512_shuffle_i32x4(r[i], r[4 + i], 0xEE);
    const Vec s2 = _mm512_shuffle_i32x4(r[8 + i], r[12 + i], 0x44);
    const Vec s3 = _mm512_shuffle_i32x4(r[8 + i], r[12 + i], 0xEE);
    W[i] = _mm512_shuffle_i32x4(s0, s2, 0x88);
    W[4 + i] = _mm512_shuffle_i32x4(s0, s2, 0xDD);
    W[8 + i] = _mm512_shuffle_i32x4(s1, s3, 0x88);
    W[12 + i] = _mm512_shuffle_i32x4(s1, s3, 0xDD);
  }
}

}  // namespace

#define MD5_STEP(FN, a, b, c, d, w, k, s) \
  a = v_add(b, _mm512_rol_epi32(v_add(v_add(a, FN(b, c, d)), v_add(W[w], v_word(k))), s))
#define V_F(b, c, d) v_f(b, c, d)
#define V_G(b, c, d) v_g(b, c, d)
#define V_H(b, c, d) v_h(b, c, d)
#define V_I(b, c, d) v_i(b, c, d)

LANE_TARGET void md5_lanes_run_avx512(const Md5LaneSet* set, uint32_t state[4][MD5_LANES_MAX]) {
  Vec sa = v_word(MD5_INITIAL[0]), sb = v_word(MD5_INITIAL[1]);
  Vec sc = v_word(MD5_INITIAL[2]), sd = v_word(MD5_INITIAL[3]);
  for (uint64_t j = 0; j < set->most; j++) {
    __mmask16 active = 0;
    for (int lane = 0; lane < set->lanes; lane++)
      if (j < set->blocks[lane]) active = (__mmask16)(active | (1u << lane));
    Vec W[16];
    load_words(set, j, W);
    Vec a = sa, b = sb, c = sc, d = sd;
#include "md5_lane_steps.inc"
    // Lanes whose message has ended keep their state.
    sa = _mm512_mask_add_epi32(sa, active, sa, a);
    sb = _mm512_mask_add_epi32(sb, active, sb, b);
    sc = _mm512_mask_add_epi32(sc, active, sc, c);
    sd = _mm512_mask_add_epi32(sd, active, sd, d);
  }
  _mm512_storeu_si512(state[0], sa);
  _mm512_storeu_si512(state[1], sb);
  _mm512_storeu_si512(state[2], sc);
  _mm512_storeu_si512(state[3], sd);
}

#else

void md5_lanes_run_avx512(const Md5LaneSet*, uint32_t[4][MD5_LANES_MAX]) {}

#endif
