// The server fuzz targets' world: a small release in a temporary folder of this run's own
// (removed when the process ends), an RSA key pair made from fixed numbers so that every
// run meets the same key, and a fresh Server for every input whose sends are collected, so
// nothing one input did is seen by the next. A client plays its part through the protocol
// itself (login_client.h), as far as a target needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "login_client.h"
#include "server.h"

struct FuzzSent {
  std::vector<uint8_t> bytes;
  uint32_t address;
  uint16_t port;
};

// Four client sources (address and port, network byte order): two ports of one address and
// two other addresses.
constexpr int FUZZ_SOURCES = 4;

struct FuzzServer {
  Server server;
  std::vector<FuzzSent> sent;  // what the server sent since the last fuzz_deliver
  uint32_t now = 1000;
};

// A fresh server for one input (the clock at 1000), with the update role's table limits
// when given. fuzz_server_stop ends it.
void fuzz_server_start(FuzzServer* f, const UpdateLimits* limits = nullptr);
void fuzz_server_stop(FuzzServer* f);
// One datagram from source `source` (taken modulo FUZZ_SOURCES), then a pump 7 ms later.
void fuzz_deliver(FuzzServer* f, const uint8_t* data, size_t n, int source);
// Header and body sealed with `key`, then delivered; bodies longer than a sealed datagram
// can carry are cut.
void fuzz_deliver_sealed(FuzzServer* f, uint16_t flags, uint16_t kind, uint16_t type, uint16_t seq,
                         uint32_t sender, uint32_t receiver, const uint8_t* body, size_t n,
                         const SessionKey& key, int source);

// The puzzle of a PuzzleChallenge, solved once per run and remembered (a pure function of
// the challenge, so remembering it changes nothing but the speed). 0 or -1.
int fuzz_take_puzzle(LoginClient* c, const uint8_t* m, size_t n);
// A whole login from `source` through the protocol; 0 with `c` logged in, or -1.
int fuzz_login(FuzzServer* f, LoginClient* c, int source);
// A ConnectRequest for update server `update_id` and the transfer key of its accept. 0 or -1.
int fuzz_connect(FuzzServer* f, const LoginClient& c, uint32_t update_id, SessionKey* key, int source);

EVP_PKEY* fuzz_key_pair();
// The release the servers serve (entry 0 is the launcher).
const Release& fuzz_release();

// libFuzzer's default input bound is 4096 bytes; these targets take whole datagrams (up to
// 65535 bytes), so unless the command line says otherwise they ask for -max_len=65535.
void fuzz_default_max_len(int* argc, char*** argv);
