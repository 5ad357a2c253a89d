// No reflection: until an address has shown that it receives what is sent there, the
// server sends it at most three times the bytes it has received from it. The proof is an
// Echo whose body carries a token only that address can have seen; the client sends every
// Echo straight back. Tokens are keyed digests, so the server keeps nothing per token.
#pragma once
#include <cstdint>

constexpr uint64_t PROOF_FACTOR = 3;
// Echo body: u32 tick of sending | u32 transfer id | 8-byte token over both, the client id
// and the address and port it was sent to.
constexpr int PROOF_ECHO_BODY = 16;
// An echo answered later than this proves nothing any more.
constexpr uint32_t PROOF_TOKEN_LIFE_MS = 30000;

// One client's standing with the update server: the address it has proven, and what has
// gone back and forth with the latest address it has not (yet) proven.
struct AddressProof {
  uint32_t address = 0;
  uint16_t port = 0;
  bool proven = false;
  uint32_t candidate_address = 0;
  uint16_t candidate_port = 0;
  uint64_t candidate_in = 0, candidate_out = 0;
};

bool proof_holds(const AddressProof* p, uint32_t address, uint16_t port);
// `bytes` arrived (authenticated) from (address, port).
void proof_received(AddressProof* p, uint32_t address, uint16_t port, uint64_t bytes);
// Whether `bytes` may go to (address, port) now; when they may, they are counted.
bool proof_may_send(AddressProof* p, uint32_t address, uint16_t port, uint64_t bytes);
// The address echoed a valid token: it is the client's proven address from now on.
void proof_accept(AddressProof* p, uint32_t address, uint16_t port);

void proof_make_echo_body(const uint8_t key[32], uint32_t client_id, uint32_t address,
                          uint16_t port, uint32_t tick, uint32_t transfer_id,
                          uint8_t body[PROOF_ECHO_BODY]);
// 0 when `body` is a token this server made for the client at (address, port) no longer
// than PROOF_TOKEN_LIFE_MS before `now`, with the tick and transfer id it carries.
int proof_check_echo_body(const uint8_t key[32], uint32_t client_id, uint32_t address,
                          uint16_t port, const uint8_t body[PROOF_ECHO_BODY], uint32_t now,
                          uint32_t* tick, uint32_t* transfer_id);
