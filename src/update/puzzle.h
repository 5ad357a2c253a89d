// The login's proof of work: find a counter whose MD5, together with the challenge id and
// the salt, begins with the two target bytes the server chose.
#pragma once
#include <cstdint>

constexpr uint32_t PUZZLE_LIMIT = 1048576;  // 2^20 tries; 65536 on average suffice

// salt_target: the 6 salt bytes then the 2 target bytes, as the challenge carried them.
// 0 with *answer the smallest counter below `limit` that fits, or -1 when none does.
int solve_puzzle(uint32_t challenge_id, const uint8_t salt_target[8], uint32_t limit,
                 uint32_t* answer);
// True when `answer` solves the puzzle (for the server's check and for tests).
bool puzzle_answer_fits(uint32_t challenge_id, const uint8_t salt_target[8], uint32_t answer);
