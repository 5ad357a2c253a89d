// The login's inner steps, one per server message, exposed for the tests and the fuzz
// targets; login() strings them together.
#pragma once
#include <cstdint>
#include "endpoint.h"
#include "envelope.h"
#include "session.h"

struct LoginRun {
  int state;              // 0 hello, 1 puzzle answer, 2 key exchange, 3 confirm
  uint32_t nonce;         // never 0 once drawn; new with every accepted PuzzleChallenge
  uint32_t challenge_id;
  uint8_t salt_target[8];
  uint32_t answer;
  uint32_t server_token;
  uint32_t login_tag;
  SessionKey client_key;  // seals the LoginResult
  RetryTimer timer;
};

// Each takes a received clear datagram of n bytes (kind 0, at least 16 bytes) and its
// source. Sealed ones are opened in place.
void on_puzzle_challenge(LoginRun* run, const uint8_t* m, int n, const ServerEndpoint& from);
int on_key_challenge(LoginRun* run, const uint8_t* m, int n, const ServerEndpoint& from);
void on_login_result(LoginRun* run, uint8_t* m, int n, const ServerEndpoint& from);
int on_login_finished(LoginRun* run, uint8_t* m, int n);
