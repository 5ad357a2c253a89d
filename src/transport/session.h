// A session: the client's state for talking to one server. Requests are numbered, kept and
// resent on a backing-off timer until their reply comes; pings and echoes are answered
// wherever the client waits; the receive rate is measured for the ping answers.
#pragma once
#include "block_buffer.h"
#include "endpoint.h"
#include "envelope.h"

#include <cstdint>

// Ticks are the 32-bit millisecond counter; compare them only with this: the sign of
// a - b taken as a signed 32-bit difference, right across the counter's wrap.
int tick_compare(uint32_t a, uint32_t b);

constexpr uint32_t REQUEST_DEADLINE_MS = 15000;
constexpr uint32_t REQUEST_FIRST_INTERVAL_MS = 1000;

struct RetryTimer {
  uint32_t deadline;   // tick: the waiting gives up
  uint32_t next_send;  // tick: the request goes out again
  uint32_t interval;   // ms: current resend interval, also the length of each wait
};

void timer_start(RetryTimer* timer, uint32_t deadline_ms, uint32_t first_interval_ms);
// After a resend at `now`: the next one comes 1.5 times the interval later (cut toward
// zero), but never after the deadline; the interval becomes the time to it.
void timer_backoff(RetryTimer* timer, uint32_t now);

struct RateSample {
  uint32_t tick;
  uint64_t bytes;  // a running byte count
  float rate;      // bytes per second to the sample half a ring later; -1 = not computed
};

// A ring of throughput samples; the rates of full rings are cached in the samples.
struct RateMeter {
  int start;
  int capacity;
  int count;
  RateSample* samples;
};

constexpr int SESSION_RATE_SAMPLES = 12;

RateMeter* rate_meter_new(int capacity);
void rate_meter_free(RateMeter* meter);
void rate_meter_add(RateMeter* meter, uint32_t tick, uint64_t bytes);
float rate_meter_rate(RateMeter* meter);
// (newer.bytes - older.bytes) * 1000 / (newer.tick - older.tick); 0 for samples taken at
// the same tick.
float pair_rate(const RateSample* older, const RateSample* newer);

constexpr int SESSION_PENDING_SIZE = 2048;
constexpr int SESSION_SEAL_BUFFER = 4096;
constexpr int SESSION_MAX_SEALED_PLAIN = SESSION_SEAL_BUFFER - 64;  // 4032

// Whom a session sends as and through: the worker's socket and its client_id, both read
// at every send (the socket is reopened by every set-up, the id is set by the login). The
// owner keeps the two values and attaches the session to them after session_init.
struct SessionLink {
  const OsSocket* socket;
  const uint32_t* client_id;
};

struct Session {
  uint32_t peer_id;           // a reply counts only from this sender_id
  SessionKey key;             // seals and opens this session's messages
  ServerEndpoint endpoint;    // where everything goes; follows each accepted reply
  uint16_t seq;               // number of the current request
  uint8_t pending[SESSION_PENDING_SIZE];  // the last request of send_request
  uint32_t pending_len;       // 0 when nothing is pending
  RetryTimer timer;
  TransferSlot transfer;      // a running block download
  uint32_t bytes_sent;        // handed to the socket (sealed sizes for sealed messages)
  uint32_t bytes_received;    // plain lengths of accepted replies
  uint32_t next_sample_tick;  // when the next rate sample is due
  RateMeter* rate_meter;      // owned, capacity 12
  SessionLink link;           // set by session_attach
};

// Empties every field (the link too), makes the rate meter, next_sample_tick = now.
// Returns 0, or -1 when the meter could not be made.
int session_init(Session* session);
// Tells the session whose socket and client_id to use (the update worker passes
// &context.socket and &context.client_id; the values are read at each send).
void session_attach(Session* session, const OsSocket* socket, const uint32_t* client_id);
// Releases the transfer slot and the rate meter and empties every field; a released
// session may be initialised again.
void session_release(Session* session);

// Stamps client_id as sender_id and sends the message to the endpoint, sealed with the key
// when its flags say so (at most 4032 plain bytes). Bytes sent, or -1.
int session_send(Session* session, uint8_t* message, int length);
// Numbers the message with the session's seq, keeps a copy for resending (at most 2048
// bytes), arms the 15 s / 1 s timer and sends it. Returns what session_send returned.
int send_request(Session* session, uint8_t* message, int length);
// Waits for the reply to the pending request, resending it on the timer. Returns the plain
// length of the accepted reply (opened in `buffer`), or -1 when the deadline passed.
int exchange(Session* session, uint8_t* buffer, int size);
// Answers a Ping (with a PingAnswer carrying the receive rate) or an Echo request (sent
// back with flags 10 and the ids swapped). 1 when answered, -1 for a Ping too short to
// read, 0 for anything else. `message` is an opened plain message of `length` bytes.
int handle_control(Session* session, uint8_t* message, int length);
