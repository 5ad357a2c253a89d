// The update role's own operations, shared by its files (messages, stream, held requests,
// housekeeping); its state, which the Server holds, is in update_state.h.
#pragma once
#include <cstdint>

#include "update_state.h"

struct Server;

// Shared by the update role's files (messages, stream, housekeeping).
RateLimits update_rate_limits(const Server* s);
UpdateClient* update_client(Server* s, uint32_t client_id);
Transfer* update_live_transfer(Server* s, const UpdateClient* c);
// Whether the client's latest message came from the address it has proven: only then does
// its stream flow.
bool sends_to_proven(const UpdateClient* c);
// An echo to (address, port), within the client's address proof; with `t` it is also a
// round-trip probe of that transfer. False when the proof held it back.
bool update_send_echo(Server* s, UpdateClient* c, Transfer* t, uint32_t address, uint16_t port,
                      uint32_t now);
void update_send_ping(Server* s, UpdateClient* c, Transfer* t);
// A new transfer's first run, sent at once rather than at the next pump (update_stream.cpp).
void update_start_stream(Server* s, UpdateClient* c, Transfer* t, uint32_t now);
// Holds the client's file request until its file is ready (update_held.cpp), and answers
// the held ones whose file is (from the pump, every HELD_CHECK_MS); the milliseconds until
// it wants to look again.
void update_hold_request(Server* s, const UpdateClient* c, const uint8_t* message, uint32_t address, uint16_t port,
                         uint32_t now);
uint32_t update_answer_held(Server* s, uint32_t now);
// A word from the transfer's client (a request, an echo or ping answer) at `now`.
void transfer_heard(Transfer* t, uint32_t now);
// Forgets a client: its transfer ends, its held request goes, its place is freed.
void update_forget_client(Server* s, uint32_t client_id, const char* outcome, uint32_t now);
// Ends transfer `id` (logged with `outcome` when it did enough to be worth a line).
void update_end_transfer(Server* s, uint32_t id, const char* outcome, uint32_t now);
