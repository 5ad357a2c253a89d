// Sessions: sending, the reliable request exchange, the control answers and the rate meter.
#include "session.h"

#include "message.h"
#include "os_clock.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Carries numbered requests to one server and holds the caller until the matching reply arrives.
// send_request stamps the sequence number, keeps a copy and arms the timer; exchange then resends
// that copy at growing intervals, drops datagrams that do not match and lets handle_control answer
// pings and echoes in between. Messages leave through session_send, which seals them when their
// flags ask for it. session_init and session_attach must come first, since a send without a socket
// or client id is refused. Throughput samples go into a ring whose rate is reported in ping
// answers.
int tick_compare(uint32_t a, uint32_t b) {
  const int32_t d = (int32_t)(a - b);
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

void timer_start(RetryTimer* timer, uint32_t deadline_ms, uint32_t first_interval_ms) {
  const uint32_t now = os_tick();
  timer->deadline = now + deadline_ms;
  timer->next_send = now + first_interval_ms;
  timer->interval = first_interval_ms;
}

// With a first interval of 1000 ms and prompt wake-ups, resends go out about 1000, 2500, 4750,
// 8125 and 13187 ms after the start. The next step of 7593 ms would pass the 15000 ms deadline, so
// it is cut to the remaining 1813 ms.
void timer_backoff(RetryTimer* timer, uint32_t now) {
  timer->next_send = now + (uint32_t)((double)timer->interval * 1.5);
  if (tick_compare(timer->next_send, timer->deadline) > 0) timer->next_send = timer->deadline;
  timer->interval = timer->next_send - now;
}

RateMeter* rate_meter_new(int capacity) {
  if (capacity < 1) return nullptr;
  RateMeter* meter = (RateMeter*)calloc(1, sizeof(RateMeter));
  if (!meter) return nullptr;
  meter->samples = (RateSample*)calloc((size_t)capacity, sizeof(RateSample));
  if (!meter->samples) {
    free(meter);
    return nullptr;
  }
  meter->capacity = capacity;
  for (int i = 0; i < capacity; ++i) meter->samples[i].rate = -1.0f;
  return meter;
}

void rate_meter_free(RateMeter* meter) {
  if (!meter) return;
  free(meter->samples);
  free(meter);
}

void rate_meter_add(RateMeter* meter, uint32_t tick, uint64_t bytes) {
  if (!meter) return;
  // While the ring fills, this is the next free slot; once it is full, start + count wraps to the
  // oldest sample, which is overwritten before start moves on.
  RateSample* s = &meter->samples[(meter->start + meter->count) % meter->capacity];
  s->tick = tick;
  s->bytes = bytes;
  s->rate = -1.0f;
  if (meter->count < meter->capacity)
    meter->count += 1;
  else
    meter->start = (meter->start + 1) % meter->capacity;
}

// Two samples of the same tick have no rate; dividing by a zero interval would give an
// infinite or undefined figure that the ping answer could not carry.
float pair_rate(const RateSample* older, const RateSample* newer) {
  // Unsigned subtraction gives the right span even when the counter wrapped between the samples.
  const uint32_t ticks = newer->tick - older->tick;
  if (ticks == 0) return 0.0f;
  const int64_t bytes = (int64_t)(newer->bytes - older->bytes);
  return (float)((double)bytes * 1000.0 / (double)ticks);
}

float rate_meter_rate(RateMeter* meter) {
  if (!meter || meter->count <= 1) return 0.0f;
  const int cap = meter->capacity;
  if (meter->count < cap)
    return pair_rate(&meter->samples[meter->start],
                     &meter->samples[(meter->start + meter->count - 1) % cap]);
  // A full ring: the mean of the rates from each of the older half to its partner half a
  // ring later, each computed once and kept until its older sample is overwritten.
  const int half = cap / 2 + cap % 2;
  float sum = 0.0f;
  for (int i = 0; i < half; ++i) {
    RateSample* s = &meter->samples[(meter->start + i) % cap];
    // With 12 samples, 0 to 5 counted from the oldest pair with 6 to 11; with 5, the pairs are
    // 0-2, 1-3 and 2-4. A slot's partner is a fixed distance away, so advancing start does not
    // spoil a cached rate.
    if (s->rate == -1.0f) s->rate = pair_rate(s, &meter->samples[(meter->start + i + cap / 2) % cap]);
    sum += s->rate;
  }
  return sum / (float)half;
}

int session_init(Session* session) {
  memset(session, 0, sizeof *session);
  session->rate_meter = rate_meter_new(SESSION_RATE_SAMPLES);
  session->next_sample_tick = os_tick();
  return session->rate_meter ? 0 : -1;
}

void session_attach(Session* session, const OsSocket* socket, const uint32_t* client_id) {
  session->link.socket = socket;
  session->link.client_id = client_id;
}

void session_release(Session* session) {
  reset_slot(&session->transfer);
  rate_meter_free(session->rate_meter);
  memset(session, 0, sizeof *session);
}

int session_send(Session* session, uint8_t* message, int length) {
  if (!message || length < HEADER_SIZE || !session->link.socket || !session->link.client_id)
    return -1;
  // The id is written on each send, so a resend of the pending copy carries the current client_id.
  set_header_sender(message, *session->link.client_id);
  const OsSocket socket = *session->link.socket;
  int sent;
  if (header_flags(message) & FLAG_SEALED) {
    if (length + 64 > SESSION_SEAL_BUFFER) return -1;
    uint8_t sealed[SESSION_SEAL_BUFFER];
    const int size = seal_message(message, length, &session->key, sealed);
    if (size < HEADER_SIZE) return -1;
    sent = send_datagram(socket, sealed, size, &session->endpoint);
  } else {
    sent = send_datagram(socket, message, length, &session->endpoint);
  }
  // Adding an unchecked -1 would count as 4294967295 bytes.
  if (sent > 0) session->bytes_sent += (uint32_t)sent;
  return sent;
}

int send_request(Session* session, uint8_t* message, int length) {
  if (!message || length < HEADER_SIZE || length > SESSION_PENDING_SIZE) return -1;
  // The number is written before the copy is taken, so resends carry the same seq and a reply to
  // any of them matches. Copy and timer are ready before the send, so exchange can retry even if
  // this first send fails.
  set_header_seq(message, session->seq);
  memcpy(session->pending, message, (size_t)length);
  session->pending_len = (uint32_t)length;
  timer_start(&session->timer, REQUEST_DEADLINE_MS, REQUEST_FIRST_INTERVAL_MS);
  return session_send(session, message, length);
}

int exchange(Session* session, uint8_t* buffer, int size) {
  RetryTimer* timer = &session->timer;
  const OsSocket socket = session->link.socket ? *session->link.socket : OS_NO_SOCKET;
  for (;;) {
    const uint32_t now = os_tick();
    if (tick_compare(now, timer->deadline) >= 0) return -1;
    if (tick_compare(now, timer->next_send) >= 0) {
      // Nothing goes out when no request is pending: a message shorter than a header is
      // refused before it reaches the socket.
      if (session->pending_len >= (uint32_t)HEADER_SIZE)
        session_send(session, session->pending, (int)session->pending_len);
      timer_backoff(timer, now);
    }
    if (wait_readable(socket, timer->interval) <= 0) continue;
    ServerEndpoint source{};
    const int n = receive_datagram(socket, buffer, size, &source);
    if (n < HEADER_SIZE) continue;
    // Sender and sealed flag are readable without the key, so foreign or plain datagrams are
    // dropped before any work goes into opening them.
    if (header_sender(buffer) != session->peer_id) continue;
    if (!(header_flags(buffer) & FLAG_SEALED)) continue;
    const int length = open_message(buffer, n, &session->key);
    if (length < HEADER_SIZE) continue;
    // Pings and echoes can arrive at any moment, so they are handled before the reply tests and
    // leave the pending request untouched. Connect answers share their kind but yield 0 and go on
    // to the tests below.
    if (handle_control(session, buffer, length) != 0) continue;
    if ((header_flags(buffer) & DIRECTION_MASK) != FLAG_REPLY) continue;
    if (header_seq(buffer) != session->seq) continue;
    session->bytes_received += (uint32_t)length;
    // The endpoint moves only after every test has passed. Advancing seq (65535 wraps to 0) makes
    // a late duplicate of this reply fail the seq test.
    session->endpoint = source;
    session->pending_len = 0;
    session->seq = (uint16_t)(session->seq + 1);
    return length;
  }
}

// A float rate as the u32 a ping answer carries: cut toward zero, and kept inside the
// field (a negative or not-a-number rate is 0, an overlarge one the field's maximum).
static uint32_t rate_field(float rate) {
  // The negated comparison also catches not-a-number, which fails every comparison.
  if (!(rate > 0.0f)) return 0;
  // Converting a float beyond the u32 range is undefined in C++, so this test must precede the
  // cast.
  if (rate >= 4294967295.0f) return 0xFFFFFFFFu;
  return (uint32_t)rate;
}

int handle_control(Session* session, uint8_t* message, int length) {
  if (!message || length < HEADER_SIZE) return 0;
  if (header_kind(message) != KIND_CONTROL) return 0;
  const uint32_t client_id = session->link.client_id ? *session->link.client_id : 0;
  if (header_type(message) == TYPE_PING) {
    FieldReader reader;
    // A ping needs 8 body bytes after the header, so one shorter than 24 bytes gets no answer.
    if (reader_begin_message(&reader, message, length) != 0 || reader_skip(&reader, 8) != 0)
      return -1;
    // PingAnswer, 28 bytes: header | u32 0 | u32 receive rate (bytes/s) | u32 0
    uint8_t answer[PING_ANSWER_LENGTH];
    build_header(answer, FLAG_SEALED, KIND_CONTROL, TYPE_PING_ANSWER, header_seq(message),
                 client_id, session->peer_id);
    store_u32(answer + 16, 0);
    store_u32(answer + 20, rate_field(rate_meter_rate(session->rate_meter)));
    store_u32(answer + 24, 0);
    session_send(session, answer, PING_ANSWER_LENGTH);
    return 1;
  }
  if (header_type(message) == TYPE_ECHO &&
      (header_flags(message) & DIRECTION_MASK) == FLAG_REQUEST) {
    // The old sender must be copied before the next line overwrites it. The seq and body go back
    // unchanged.
    set_header_receiver(message, header_sender(message));
    set_header_sender(message, client_id);
    set_header_flags(message, FLAGS_SEALED_REPLY);
    session_send(session, message, length);
    return 1;
  }
  return 0;
}
