// The puzzle digests 14 bytes: challenge id (u32 LE), the 6 salt bytes, counter (u32 LE).
#include "puzzle.h"
#include <cstring>
#include "md5_digest.h"

namespace {

void puzzle_input(uint8_t input[14], uint32_t challenge_id, const uint8_t salt_target[8]) {
  for (int i = 0; i < 4; i++) input[i] = (uint8_t)(challenge_id >> (8 * i));
  memcpy(input + 4, salt_target, 6);
}

bool fits(uint8_t input[14], const uint8_t salt_target[8], uint32_t counter) {
  for (int i = 0; i < 4; i++) input[10 + i] = (uint8_t)(counter >> (8 * i));
  uint8_t digest[16];
  md5_digest(input, 14, digest);
  return digest[0] == salt_target[6] && digest[1] == salt_target[7];
}

} // namespace

int solve_puzzle(uint32_t challenge_id, const uint8_t salt_target[8], uint32_t limit,
                 uint32_t* answer) {
  uint8_t input[14];
  puzzle_input(input, challenge_id, salt_target);
  for (uint32_t i = 0; i < limit; i++) {
    if (fits(input, salt_target, i)) {
      *answer = i;
      return 0;
    }
  }
  return -1;
}

bool puzzle_answer_fits(uint32_t challenge_id, const uint8_t salt_target[8], uint32_t answer) {
  uint8_t input[14];
  puzzle_input(input, challenge_id, salt_target);
  return fits(input, salt_target, answer);
}
