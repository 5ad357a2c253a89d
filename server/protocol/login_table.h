// The logins that have passed their key exchange: what the first KeyExchange of a login (a
// solved puzzle and the client's nonce) decided, so that repeats and replays are answered
// from it without a second private-key operation and the LoginConfirm is checked against
// it. Bounded per address and in all; a record outlives every token that could still lead
// to it.
//
// The puzzle is the same for every hello from one address and port within a slot, so a
// client behind a NAT that keeps its outside port and starts again soon solves the same
// puzzle and comes back with a new nonce. A puzzle therefore buys up to LOGINS_PER_PUZZLE
// logins, one after another: a new nonce is taken only once the puzzle's latest login has
// been confirmed, or abandoned by its client (older than the client's 15-second step
// deadline), and never after a key block that did not hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "envelope.h"
#include "login_challenge.h"

struct LoginRecord {
  uint32_t address;  // network byte order, as received
  uint16_t port;
  uint32_t challenge_id, nonce, server_token;
  // The key block did not hold: the puzzle is spent, later key exchanges for it are dropped.
  bool refused;
  bool confirmed;  // the LoginConfirm has made a client session
  uint32_t client_id, login_tag;
  SessionKey client_key, session_key;
  uint32_t created;
  uint32_t last_answer;  // tick of the last LoginResult or LoginFinished sent
};

// A record lasts longer than the longest-lived token (65.5 s), so a replayed key exchange
// finds either its record or a token that no longer holds, never a second private-key
// operation.
constexpr uint32_t LOGIN_RECORD_MS = LOGIN_PROOF_LIFETIME_MS + 5000;
// 8,192 records in all (about 1.6 MB) and 256 per address: a login needs its record for a
// few round trips, so even a busy address behind carrier-grade NAT rarely has more than a
// handful at once, and an address at its bound is refused before any private-key work.
constexpr size_t MAX_LOGIN_RECORDS = 8192;
constexpr uint32_t MAX_LOGIN_RECORDS_PER_ADDRESS = 256;

constexpr uint32_t LOGINS_PER_PUZZLE = 4;
constexpr uint32_t LOGIN_ABANDONED_MS = 15000;

// One puzzle (with `nonce` 0) or one login on it.
struct PuzzleKey {
  uint32_t address, challenge_id;
  uint16_t port;
  uint32_t nonce = 0;
  bool operator==(const PuzzleKey& o) const {
    return address == o.address && challenge_id == o.challenge_id && port == o.port && nonce == o.nonce;
  }
};
struct PuzzleKeyHash {
  size_t operator()(const PuzzleKey& k) const {
    uint64_t v = ((uint64_t)k.address << 32 | k.challenge_id) * 0x9e3779b97f4a7c15ull;
    v ^= (uint64_t)k.nonce * 0xc2b2ae3d27d4eb4full;
    return (size_t)(v ^ (v >> 29) ^ ((uint64_t)k.port << 17));
  }
};

// What a puzzle has bought so far: its logins, the latest of them, the records still kept.
struct PuzzleUse {
  uint32_t logins = 0, latest_nonce = 0, records = 0;
};

struct LoginTable {
  std::unordered_map<PuzzleKey, LoginRecord, PuzzleKeyHash> records;
  std::unordered_map<uint32_t, PuzzleKey> by_client;  // decided records by client id
  std::deque<PuzzleKey> order;                         // oldest first
  std::unordered_map<uint32_t, uint32_t> per_address;  // records per address
  std::unordered_map<PuzzleKey, PuzzleUse, PuzzleKeyHash> puzzles;  // by puzzle (nonce 0)
};

// The record of the login with this puzzle and nonce.
LoginRecord* login_find(LoginTable* table, uint32_t address, uint16_t port, uint32_t challenge_id, uint32_t nonce);
// Whether the puzzle may buy a login with a nonce it has not seen (see above).
bool login_puzzle_has_room(LoginTable* table, uint32_t address, uint16_t port, uint32_t challenge_id,
                           uint32_t now);
LoginRecord* login_find_client(LoginTable* table, uint32_t client_id);
// True when `address` may have one more record.
bool login_address_has_room(const LoginTable* table, uint32_t address);
// Adds a record (none may exist for its login yet), making room by dropping the oldest
// when the table is full. Returns the stored record.
LoginRecord* login_insert(LoginTable* table, const LoginRecord& record);
// Drops the records older than LOGIN_RECORD_MS.
void login_expire(LoginTable* table, uint32_t now);
