// The client's half of the probe and the login, written out for the server's tests, its
// fuzz targets and the attack tool: a builder for each client message from the values a
// login holds, and a reader for each server answer that fills them in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "envelope.h"

typedef struct evp_pkey_st EVP_PKEY;

// What a client holds during and after its login.
struct LoginClient {
  uint32_t receiver_id = 101;  // the id the entry and login servers are addressed with
  uint32_t challenge_id = 0;
  uint8_t salt_target[8] = {};
  uint32_t answer = 0;
  uint32_t nonce = 0x1234567;  // the client draws it; fixed here unless a test sets it
  uint32_t server_token = 0;
  uint32_t login_tag = 0;
  SessionKey client_key{};
  uint32_t client_id = 0, peer_id = 0;
  SessionKey session_key{};
};

std::vector<uint8_t> login_probe(const uint8_t digest[16]);
std::vector<uint8_t> login_hello();

// Reads a PuzzleChallenge and solves it (65,536 digests on average). 0, or -1 when the
// message is not one or no answer below 2^20 fits.
int login_take_puzzle(LoginClient* c, const uint8_t* m, size_t n);
std::vector<uint8_t> login_puzzle_answer(const LoginClient& c);
// Reads a KeyChallenge that echoes the client's nonce. 0 or -1.
int login_take_key_challenge(LoginClient* c, const uint8_t* m, size_t n);
// The KeyExchange with the key block under `public_key`; its last 64 bytes are `random`
// (nullptr: fresh random bytes). Empty when the encryption fails.
std::vector<uint8_t> login_key_exchange(const LoginClient& c, EVP_PKEY* public_key, const uint8_t* random);
// Opens a LoginResult with the client key and takes the client id, login tag and session
// key from it. 0 or -1.
int login_take_result(LoginClient* c, const uint8_t* m, size_t n);
std::vector<uint8_t> login_confirm(const LoginClient& c);
// Opens a LoginFinished with the session key and checks the finish marker. 0 or -1.
int login_take_finished(const LoginClient& c, const uint8_t* m, size_t n);

// A public key in the DER RSAPublicKey form the launcher holds built in; nullptr when it
// does not read.
EVP_PKEY* login_public_key_from_der(const uint8_t* der, size_t n);
