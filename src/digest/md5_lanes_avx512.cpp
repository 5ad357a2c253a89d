// The 16-lane engine: each 512-bit register holds one 32-bit word of 16 messages. Built with
// a target attribute on its functions only, so the rest of the program needs no AVX-512
// flags and runs on any x86-64; md5_lanes calls it only where the processor has AVX-512F.
#include "md5_lane_set.h"

#if ZELK_MD5_VECTOR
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

// Word `w` of the current block of every lane, gathered through the lanes' block addresses,
// which are kept as offsets from the idle block so that every address is formed from a
// real object.
LANE_TARGET inline Vec gather_word(Vec low, Vec high, int w) {
  const uint8_t* base = MD5_IDLE_BLOCK + 4 * w;
  __m256i a = _mm512_i64gather_epi32(low, base, 1);
  __m256i b = _mm512_i64gather_epi32(high, base, 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

}  // namespace

#define V_ADD(x, y) v_add(x, y)
#define V_WORD(k) v_word(k)
#define V_ROL(x, s) _mm512_rol_epi32(x, s)
#define V_F(b, c, d) v_f(b, c, d)
#define V_G(b, c, d) v_g(b, c, d)
#define V_H(b, c, d) v_h(b, c, d)
#define V_I(b, c, d) v_i(b, c, d)

LANE_TARGET void md5_lanes_run_avx512(const Md5LaneSet* set, uint32_t state[4][MD5_LANES_MAX]) {
  Vec sa = v_word(MD5_INITIAL[0]), sb = v_word(MD5_INITIAL[1]);
  Vec sc = v_word(MD5_INITIAL[2]), sd = v_word(MD5_INITIAL[3]);
  alignas(64) int64_t offset[16];
  for (uint64_t j = 0; j < set->most; j++) {
    __mmask16 active = 0;
    for (int lane = 0; lane < 16; lane++) {
      offset[lane] = (int64_t)((uintptr_t)md5_lane_block(set, lane, j) - (uintptr_t)MD5_IDLE_BLOCK);
      if (lane < set->lanes && j < set->blocks[lane]) active = (__mmask16)(active | (1u << lane));
    }
    const Vec low = _mm512_load_si512(offset), high = _mm512_load_si512(offset + 8);
    Vec W[16];
    for (int w = 0; w < 16; w++) W[w] = gather_word(low, high, w);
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
