// A server for the fuzz targets: a small release in a temporary folder, a key pair made
// once, sends thrown away, and a client that has logged in and opened a transfer, so that
// fuzzed messages reach the handlers behind the login and the sealing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server.h"

struct FuzzWorld {
  Server server;
  uint32_t client_id;
  SessionKey session_key, transfer_key;
  uint32_t transfer_id;
  uint32_t now;
};

// The world, made on first use; each call gives it back with the fuzzed client's login
// reset to a known state.
FuzzWorld* fuzz_world();
// Seals header + body with `key` and hands it to the server (from the logged-in client's
// address).
void fuzz_deliver_sealed(FuzzWorld* w, uint16_t flags, uint16_t kind, uint16_t type, uint16_t seq,
                         uint32_t receiver, const uint8_t* body, size_t n, const SessionKey& key);
// Hands a datagram as it is to the server.
void fuzz_deliver(FuzzWorld* w, const uint8_t* data, size_t n);
