// The login's stateless proofs: the puzzle that answers a hello and the token of the key
// challenge are keyed digests of the client's address, port and a time slot, so the server
// keeps nothing for a client until it has solved its puzzle and shown it receives there.
#pragma once
#include <cstdint>

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

// A slot lasts 2^15 ms (32.8 s); a puzzle or a token is good in its own slot and the next
// one, so it lives between 32.8 and 65.5 s: longer than the client's 15-second step
// deadline with the puzzle's work on top. 2^32 ticks hold a whole number of slots, so the
// slot number wraps cleanly with the tick counter.
constexpr int LOGIN_SLOT_SHIFT = 15;
constexpr uint32_t LOGIN_SLOT_MS = 1u << LOGIN_SLOT_SHIFT;
// The longest a puzzle or token made at some tick is accepted.
constexpr uint32_t LOGIN_PROOF_LIFETIME_MS = 2 * LOGIN_SLOT_MS;

// HMAC-SHA256 keyed once from the server group's secret; one per Server (a context is not
// shared between threads).
struct ChallengeKey {
  EVP_MAC_CTX* mac = nullptr;
};

// 0, or -1 when the digest cannot be set up.
int challenge_key_init(ChallengeKey* key, const uint8_t secret[32]);
void challenge_key_release(ChallengeKey* key);

uint32_t login_slot(uint32_t now);

// A PuzzleChallenge's fields: the challenge id (its lowest bit is the slot's) and the salt
// with the two target bytes. `fixed_target` (or nullptr) replaces the drawn target. 0, or -1
// when the digest failed.
struct Puzzle {
  uint32_t challenge_id;
  uint8_t salt_target[8];
};
int make_puzzle(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t slot,
                const uint8_t* fixed_target, Puzzle* out);
// True when this challenge id, salt and target were made for this address and port in the
// slot of `now` or in the one before.
bool puzzle_is_ours(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t now,
                    const uint8_t* fixed_target, uint32_t challenge_id, const uint8_t salt_target[8]);

// The KeyChallenge's server token for a solved puzzle and the client's nonce (the lowest bit
// is the slot's; 0 when the digest failed), and its check.
uint32_t make_token(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t challenge_id,
                    uint32_t nonce, uint32_t slot);
bool token_is_ours(ChallengeKey* key, uint32_t address, uint16_t port, uint32_t challenge_id,
                   uint32_t nonce, uint32_t token, uint32_t now);
