// The session in virtual time: resend instants, which datagrams count as the reply, the
// answers to pings and echoes, sequence numbers, sending rules and the rate meter.
#include "session.h"

#include "fake_net.h"
#include "message.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Both ends use this key: the session seals and opens with it, and the fake peer's replies are
// sealed with it, so a failed open in a test comes from the datagram and not from the keys.
const SessionKey KEY{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};
constexpr uint32_t CLIENT_ID = 555;
constexpr uint32_t PEER_ID = 101;
constexpr uint16_t SERVER_PORT = 8000;

// Returns the same number on each call, so whatever open_udp_socket draws from it is the same in
// each run.
int fixed_random(void*) { return 1000; }

struct SessionTest : ::testing::Test {
  // Declared before net, which takes its address, and so also destroyed after it.
  VirtualClock clock{0};
  FakeNet net{&clock};
  const uint32_t server = FakeNet::ip("10.1.0.1");
  OsSocket socket = OS_NO_SOCKET;
  // Kept outside the session, which gets only a pointer to it. A test can change the id after
  // session_attach and see the change in the next datagram.
  uint32_t client_id = CLIENT_ID;
  Session session;

  void SetUp() override {
    socket = open_udp_socket(0, 0, fixed_random, nullptr);
    ASSERT_NE(socket, OS_NO_SOCKET);
    ASSERT_EQ(session_init(&session), 0);
    session_attach(&session, &socket, &client_id);
    session.peer_id = PEER_ID;
    session.key = KEY;
    session.endpoint = make_endpoint(server, SERVER_PORT);
  }
  void TearDown() override {
    session_release(&session);
    close_udp_socket(socket);
  }

  // A VersionReport-like sealed request of 36 bytes.
  std::vector<uint8_t> request() {
    // Sequence number and sender are left 0 here. The number and the client id seen on the wire
    // are therefore the ones the session put there.
    std::vector<uint8_t> m(VERSION_REPORT_LENGTH, 0);
    build_header(m.data(), FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0, PEER_ID);
    store_u32(m.data() + 16, 1);
    return m;
  }
  // Takes the message by value, and that copy is gone when the call returns. Resends made later by
  // exchange can come only from the copy the session keeps for itself.
  int send(std::vector<uint8_t> m) { return send_request(&session, m.data(), (int)m.size()); }

  // The defaults make the reply a fresh session accepts when seq is 0. Its opened length is 18:
  // the 16-byte header and a 2-byte body. Each other test changes just the argument it is about.
  std::vector<uint8_t> reply(uint16_t seq, uint16_t flags = FLAGS_SEALED_REPLY,
                             uint32_t sender = PEER_ID, uint16_t kind = KIND_VERSION,
                             uint16_t type = TYPE_SERVER_LIST_NOTICE,
                             std::vector<uint8_t> body = {0, 0}) {
    return make_server_message(flags, kind, type, seq, sender, CLIENT_ID, body, &KEY);
  }
  // What the client sent, opened with the session key.
  std::vector<PeerMessage> sent_messages() {
    // Opened in sending order, so index i here is the same datagram as net.sent[i].
    std::vector<PeerMessage> out;
    for (const Datagram& d : net.sent) out.push_back(open_client_datagram(d, &KEY));
    return out;
  }
  std::vector<uint32_t> sent_times() {
    std::vector<uint32_t> out;
    for (const Datagram& d : net.sent) out.push_back(d.sent_at);
    return out;
  }
};

} // namespace

// The expected results match the sign of a - b read as a signed 32-bit number. 5 against
// 4294967291 is a difference of +10 across the wrap, so 5 is the later tick, and 0x80000000
// against 0 reads as negative, so it counts as earlier.
TEST(TickCompare, StaysRightAcrossTheWrap) {
  const struct {
    uint32_t a, b;
    int result;
  } cases[] = {
      {5, 4294967291u, 1}, {4294967291u, 5, -1}, {7, 7, 0}, {1000, 999, 1},
      {0, 0x7FFFFFFF, -1}, {0x80000000u, 0, -1}, {0x7FFFFFFF, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tick_compare(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(RetryTimer, StartsAndBacksOffByHalf) {
  VirtualClock clock(40);
  RetryTimer t;
  timer_start(&t, 15000, 1000);
  EXPECT_EQ(t.deadline, 15040u);
  EXPECT_EQ(t.next_send, 1040u);
  EXPECT_EQ(t.interval, 1000u);
  // The interval grows by half, from 1000 to 1500, and the next send is counted from the tick
  // passed in: 1040 + 1500 = 2540.
  timer_backoff(&t, 1040);
  EXPECT_EQ(t.next_send, 2540u);
  EXPECT_EQ(t.interval, 1500u);
  t.interval = 5062;
  // 5062 grows to 7593, and 13227 + 7593 = 20820 lies past 15040. The wait is cut to what is left,
  // 15040 - 13227 = 1813, so that the timer ends exactly on the deadline.
  timer_backoff(&t, 13227);  // 7593 would pass the deadline
  EXPECT_EQ(t.next_send, 15040u);
  EXPECT_EQ(t.interval, 1813u);
}

// An unanswered request goes out six times and the exchange gives up at the deadline;
// the same instants hold when the tick counter wraps in the middle.
TEST_F(SessionTest, UnansweredRequestIsResentOnTheBackingOffTimer) {
  // The second start leaves 3001 ms before the counter wraps, which puts the wrap between the
  // sends at 2500 and 4750.
  for (uint32_t start : {0u, 4294967295u - 3000u}) {
    net.sent.clear();
    clock.set_now(start);
    send(request());
    uint8_t buffer[2048];
    EXPECT_EQ(exchange(&session, buffer, sizeof buffer), -1);
    EXPECT_EQ(clock.now() - start, 15000u);
    std::vector<uint32_t> offsets;
    // Unsigned subtraction gives the right offset even when t has wrapped and is smaller than
    // start.
    for (uint32_t t : sent_times()) offsets.push_back(t - start);
    // The gaps are 1000, 1500, 2250, 3375 and 5062 (5062.5 cut to a whole number). A further gap
    // of 7593 would pass 15000, so the sixth send is the last and the remaining 1813 ms are only
    // waited out.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1000, 2500, 4750, 8125, 13187})) << start;
    // Each resend carries the same number, so a reply to any of the copies would match. The number
    // is still 0 in the second round because an exchange that gives up does not advance it.
    for (const PeerMessage& m : sent_messages()) {
      EXPECT_EQ(m.plain.size(), (size_t)VERSION_REPORT_LENGTH);
      EXPECT_EQ(m.header.sender_id, CLIENT_ID);
      EXPECT_EQ(m.header.seq, 0);
    }
  }
}

TEST_F(SessionTest, AcceptsTheMatchingReplyAndMovesToItsSource) {
  const uint32_t moved = FakeNet::ip("10.1.0.9");
  net.add_peer(server, SERVER_PORT, [&](FakeNet& n, const Datagram& d) {
    n.reply_from(d, moved, 9001, reply(0), 300);
  });
  send(request());
  uint8_t buffer[2048];
  const int n = exchange(&session, buffer, sizeof buffer);
  // exchange returns the opened length, 16 bytes of header and 2 of body, not the longer sealed
  // length that travelled.
  ASSERT_EQ(n, 18);
  EXPECT_EQ(clock.now(), 300u);
  EXPECT_EQ(header_type(buffer), TYPE_SERVER_LIST_NOTICE);
  EXPECT_EQ(session.seq, 1);
  EXPECT_EQ(session.pending_len, 0u);
  // Received bytes are counted after opening, whereas bytes_sent counts the sealed size, as the
  // 4064 in the sending test shows.
  EXPECT_EQ(session.bytes_received, 18u);
  EXPECT_EQ(session.endpoint.kind, 1);
  EXPECT_EQ(session.endpoint.address, moved);
  EXPECT_EQ(session.endpoint.port, FakeNet::port(9001));

  // The next request goes to the new address and carries the next number.
  send(request());
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(net.sent[1].to_address, moved);
  EXPECT_EQ(net.sent[1].to_port, FakeNet::port(9001));
  EXPECT_EQ(sent_messages()[1].header.seq, 1);
}

TEST_F(SessionTest, IgnoresEverythingButTheReply) {
  std::vector<uint8_t> unsealed(18, 0);
  build_header(unsealed.data(), FLAG_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE, 0, PEER_ID, CLIENT_ID);
  std::vector<uint8_t> garbage = reply(0);
  // One flipped bit in the last sealed byte is enough to make the datagram fail to open.
  garbage.back() ^= 1;
  const std::vector<std::vector<uint8_t>> ignored = {
      reply(0, FLAGS_SEALED_REPLY, 77),    // another sender
      unsealed,                            // not sealed
      reply(0, FLAGS_SEALED_REQUEST),      // request direction
      reply(0, FLAG_SEALED),               // one-way
      reply(5),                            // another seq
      garbage,                             // does not open
      std::vector<uint8_t>(15, 0),         // short
      std::vector<uint8_t>(3000, 0),       // longer than the buffer
  };
  net.add_peer(server, SERVER_PORT, [&](FakeNet& n, const Datagram& d) {
    // Only the request sent at tick 0 is answered. Without this the resend at 1900 would bring the
    // whole series again.
    if (d.sent_at != 0) return;
    uint32_t at = 100;
    // The time is raised before it is used, so the eight datagrams arrive at 200, 300 and so on up
    // to 900. That last arrival is the 900 in the resend time checked below.
    for (const auto& bytes : ignored) n.reply(d, bytes, at += 100);
    n.reply(d, reply(0), 2000);
  });
  send(request());
  uint8_t buffer[2048];
  EXPECT_EQ(exchange(&session, buffer, sizeof buffer), 18);
  EXPECT_EQ(clock.now(), 2000u);
  EXPECT_EQ(session.seq, 1);
  EXPECT_EQ(session.bytes_received, 18u);
  // Each ignored datagram starts the full wait again, so the first resend slips from 1000
  // to 900 + 1000 ms.
  EXPECT_EQ(sent_times(), (std::vector<uint32_t>{0, 1900}));
}

TEST_F(SessionTest, SecondExchangeSendsNothingAndWantsTheNextNumber) {
  net.add_peer(server, SERVER_PORT, [&](FakeNet& n, const Datagram& d) {
    n.reply(d, reply(0), 10);
    n.reply(d, reply(0), 20);  // a duplicate of the first reply: ignored
    // Number 1 is what the session expects once the first reply has moved it on from 0. The 7-byte
    // body makes 16 + 7 = 23 opened bytes.
    n.reply(d, reply(1, FLAGS_SEALED_REPLY, PEER_ID, KIND_VERSION, TYPE_MANIFEST_NOTICE, {1, 2, 3, 4, 5, 6, 7}), 30);
  });
  send(request());
  uint8_t buffer[2048];
  ASSERT_EQ(exchange(&session, buffer, sizeof buffer), 18);
  // With no request pending this call only listens. The duplicate at 20 still carries number 0 and
  // is dropped, so the call ends with the notice at 30.
  ASSERT_EQ(exchange(&session, buffer, sizeof buffer), 23);
  EXPECT_EQ(header_type(buffer), TYPE_MANIFEST_NOTICE);
  EXPECT_EQ(clock.now(), 30u);
  EXPECT_EQ(session.seq, 2);
  EXPECT_EQ(net.sent.size(), 1u);
  // Nothing pending: the timer runs out without a send.
  EXPECT_EQ(exchange(&session, buffer, sizeof buffer), -1);
  // This exchange began at 30 yet ends at 15000 and not at 15030: the deadline still counts from
  // the request sent at 0, not from the call.
  EXPECT_EQ(clock.now(), 15000u);
  EXPECT_EQ(net.sent.size(), 1u);
}

TEST_F(SessionTest, SequenceWrapsFrom65535ToZero) {
  session.seq = 65535;
  net.add_peer(server, SERVER_PORT, [&](FakeNet& n, const Datagram& d) {
    // The peer answers with the number it finds in the request, so the same handler serves both
    // rounds, 65535 and then 0.
    PeerMessage m = open_client_datagram(d, &KEY);
    n.reply(d, reply(m.header.seq), 5);
  });
  uint8_t buffer[2048];
  send(request());
  ASSERT_EQ(exchange(&session, buffer, sizeof buffer), 18);
  EXPECT_EQ(session.seq, 0);
  send(request());
  ASSERT_EQ(exchange(&session, buffer, sizeof buffer), 18);
  EXPECT_EQ(session.seq, 1);
  EXPECT_EQ(sent_messages()[0].header.seq, 65535);
  EXPECT_EQ(sent_messages()[1].header.seq, 0);
}

TEST_F(SessionTest, AnswersAPingWithTheRateAndKeepsWaiting) {
  // Two samples, 0 bytes at tick 0 and 50000 bytes at tick 1000, give 50000 bytes per second. That
  // is the figure expected at offset 20 of the ping answer.
  rate_meter_add(session.rate_meter, 0, 0);
  rate_meter_add(session.rate_meter, 1000, 50000);
  const uint32_t elsewhere = FakeNet::ip("10.1.0.77");
  net.add_peer(server, SERVER_PORT, [&](FakeNet& n, const Datagram& d) {
    // The ping answer goes to this same peer and would call the handler again, so only the first
    // datagram, the request at tick 0, starts the series.
    if (d.sent_at != 0 || net.sent.size() != 1) return;
    n.reply_from(d, elsewhere, 7000, reply(42, FLAG_SEALED, PEER_ID, KIND_CONTROL, TYPE_PING, std::vector<uint8_t>(8, 0xEE)), 100);
    n.reply(d, reply(43, FLAG_SEALED, PEER_ID, KIND_CONTROL, TYPE_PING, std::vector<uint8_t>(7, 0xEE)), 200);
    n.reply(d, reply(0), 400);
  });
  send(request());
  uint8_t buffer[2048];
  ASSERT_EQ(exchange(&session, buffer, sizeof buffer), 18);
  EXPECT_EQ(clock.now(), 400u);
  ASSERT_EQ(net.sent.size(), 2u);  // the request and one ping answer: the short ping got none
  EXPECT_EQ(net.sent[1].sent_at, 100u);
  EXPECT_EQ(net.sent[1].to_address, server);  // to the session's endpoint, not the source
  EXPECT_EQ(net.sent[1].bytes.size(), 48u);
  PeerMessage answer = open_client_datagram(net.sent[1], &KEY);
  ASSERT_EQ(answer.plain.size(), (size_t)PING_ANSWER_LENGTH);
  EXPECT_EQ(answer.header.flags, FLAG_SEALED);
  EXPECT_EQ(answer.header.kind, KIND_CONTROL);
  EXPECT_EQ(answer.header.type, TYPE_PING_ANSWER);
  // The answer repeats the ping's own number, 42, and leaves the session's number alone: the reply
  // numbered 0 is still accepted afterwards.
  EXPECT_EQ(answer.header.seq, 42);
  EXPECT_EQ(answer.header.sender_id, CLIENT_ID);
  EXPECT_EQ(answer.header.receiver_id, PEER_ID);
  EXPECT_EQ(load_u32(answer.plain.data() + 16), 0u);
  EXPECT_EQ(load_u32(answer.plain.data() + 20), 50000u);
  EXPECT_EQ(load_u32(answer.plain.data() + 24), 0u);
}

// The result is 1 when an answer was sent, 0 when the message is not one this handler answers, and
// -1 for a ping whose body is too short. An echo needs the request flags, while a ping comes
// one-way.
TEST_F(SessionTest, HandleControlAnswersEchoRequestsOnly) {
  const struct {
    uint16_t flags, kind, type;
    int body;
    int result;
  } cases[] = {
      {FLAGS_SEALED_REQUEST, KIND_CONTROL, TYPE_ECHO, 5, 1},
      {FLAGS_SEALED_REQUEST, KIND_CONTROL, TYPE_ECHO, 0, 1},
      {FLAG_SEALED, KIND_CONTROL, TYPE_ECHO, 5, 0},
      {FLAGS_SEALED_REPLY, KIND_CONTROL, TYPE_ECHO, 5, 0},
      {FLAG_SEALED, KIND_CONTROL, TYPE_PING, 8, 1},
      {FLAG_SEALED, KIND_CONTROL, TYPE_PING, 7, -1},
      {FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_ACCEPT, 33, 0},
      {FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_ECHO, 5, 0},
  };
  for (const auto& c : cases) {
    net.sent.clear();
    std::vector<uint8_t> m(HEADER_SIZE + (size_t)c.body);
    // The receiver is 4242 on purpose. The echo must name CLIENT_ID as its sender, which shows
    // that the id comes from the session and is not the two header fields swapped.
    build_header(m.data(), c.flags, c.kind, c.type, 9, PEER_ID, 4242);
    for (int i = 0; i < c.body; ++i) m[HEADER_SIZE + (size_t)i] = (uint8_t)(0xA0 + i);
    // handle_control gets a writable buffer, so the bytes to compare with are saved before the
    // call.
    std::vector<uint8_t> original = m;
    EXPECT_EQ(handle_control(&session, m.data(), (int)m.size()), c.result) << c.type << "/" << c.body;
    EXPECT_EQ(net.sent.size(), c.result == 1 ? 1u : 0u) << c.type << "/" << c.body;
    if (c.result != 1 || c.type != TYPE_ECHO) continue;
    PeerMessage echo = open_client_datagram(net.sent[0], &KEY);
    ASSERT_EQ(echo.plain.size(), original.size());
    EXPECT_EQ(echo.header.flags, FLAGS_SEALED_REPLY);
    EXPECT_EQ(echo.header.sender_id, CLIENT_ID);
    EXPECT_EQ(echo.header.receiver_id, PEER_ID);
    EXPECT_EQ(echo.header.seq, 9);
    EXPECT_EQ(0, memcmp(echo.plain.data() + 16, original.data() + 16, (size_t)c.body));
  }
}

TEST_F(SessionTest, SendStampsTheClientAndSealsUpTo4032Bytes) {
  std::vector<uint8_t> clear(20, 0);
  build_header(clear.data(), FLAG_ENTRY, KIND_LOGIN, TYPE_LOGIN_HELLO, 0, 0, PEER_ID);
  EXPECT_EQ(session_send(&session, clear.data(), 20), 20);
  EXPECT_EQ(header_sender(net.sent[0].bytes.data()), CLIENT_ID);
  // clear was built with sender 0, yet it equals the datagram that carries CLIENT_ID. The id is
  // therefore written into the caller's own buffer, and an entry message goes out unsealed at its
  // 20 bytes.
  EXPECT_EQ(net.sent[0].bytes, clear);

  std::vector<uint8_t> big(4032, 1);
  build_header(big.data(), FLAG_SEALED, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, 0, PEER_ID);
  // Sealing adds 32 bytes here, 4032 to 4064. One byte more is refused before anything is sent, so
  // neither the datagram count nor bytes_sent moves.
  EXPECT_EQ(session_send(&session, big.data(), 4032), 4064);
  EXPECT_EQ(session.bytes_sent, 20u + 4064u);
  std::vector<uint8_t> too_big(4033, 1);
  build_header(too_big.data(), FLAG_SEALED, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, 0, PEER_ID);
  EXPECT_EQ(session_send(&session, too_big.data(), 4033), -1);
  EXPECT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(session.bytes_sent, 20u + 4064u);

  client_id = 777;  // the login changed it: the next send carries the new id
  EXPECT_EQ(session_send(&session, clear.data(), 20), 20);
  EXPECT_EQ(header_sender(net.sent[2].bytes.data()), 777u);

  // Initialised but never attached, so it has no socket or client id to use and the send must
  // fail.
  Session detached;
  ASSERT_EQ(session_init(&detached), 0);
  EXPECT_EQ(session_send(&detached, clear.data(), 20), -1);
  session_release(&detached);
}

TEST_F(SessionTest, ARequestLongerThanThePendingCopyIsRefused) {
  // session_send itself takes far longer messages. The limit here is that of the copy kept for
  // resends, and it is checked before the first send, so nothing goes out.
  std::vector<uint8_t> m(2049, 0);
  build_header(m.data(), FLAG_ENTRY, KIND_LOGIN, TYPE_LOGIN_HELLO, 0, 0, PEER_ID);
  EXPECT_EQ(send_request(&session, m.data(), 2049), -1);
  EXPECT_EQ(net.sent.size(), 0u);
}

TEST(SessionNoSocket, ExchangeWaitsOutItsDeadline) {
  VirtualClock clock(0);
  FakeNet net(&clock);
  OsSocket none = OS_NO_SOCKET;
  uint32_t id = 1;
  Session s;
  ASSERT_EQ(session_init(&s), 0);
  session_attach(&s, &none, &id);
  uint8_t m[36] = {};
  build_header(m, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0, 101);
  // The send fails, but the exchange after it does not return early: it still waits until 15000,
  // so a caller sees the same timing as with a silent server.
  EXPECT_EQ(send_request(&s, m, 36), -1);
  uint8_t buffer[2048];
  EXPECT_EQ(exchange(&s, buffer, sizeof buffer), -1);
  EXPECT_EQ(clock.now(), 15000u);
  session_release(&s);
}

TEST(SessionLifecycle, InitReleaseAndTheTransferSlot) {
  VirtualClock clock(1234);
  Session s;
  ASSERT_EQ(session_init(&s), 0);
  EXPECT_EQ(s.next_sample_tick, 1234u);
  ASSERT_NE(s.rate_meter, nullptr);
  EXPECT_EQ(s.rate_meter->capacity, 12);
  // A new buffer starts with no references. The two acquires bring the count to 2 and
  // session_release gives back only the session's own, which leaves the 1 checked below.
  BlockBuffer* b = block_buffer_create(100);
  block_buffer_acquire(b);  // the entry's reference
  s.transfer.transfer_id = 3;
  s.transfer.buffer = block_buffer_acquire(b);
  session_release(&s);
  EXPECT_EQ(b->refs, 1);
  EXPECT_EQ(s.rate_meter, nullptr);
  EXPECT_EQ(s.transfer.buffer, nullptr);
  ASSERT_EQ(session_init(&s), 0);  // may be initialised again
  session_release(&s);
  block_buffer_release(b);
}

TEST(RateMeter, FiguresOfAPartialAndAFullRing) {
  RateMeter* m = rate_meter_new(12);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(rate_meter_rate(m), 0.0f);
  rate_meter_add(m, 0, 0);
  // One sample has no partner to be measured against, so the rate is still 0.
  EXPECT_EQ(rate_meter_rate(m), 0.0f);
  rate_meter_add(m, 1000, 50000);
  EXPECT_EQ(rate_meter_rate(m), 50000.0f);
  rate_meter_free(m);

  m = rate_meter_new(12);
  // Samples lie 250 ms and 1000 bytes apart. A full ring pairs each sample with the one six places
  // later: 6000 bytes in 1.5 s is 4000 bytes per second for each of the six pairs.
  for (int i = 0; i < 12; ++i) rate_meter_add(m, (uint32_t)(i * 250), (uint64_t)(i * 1000));
  EXPECT_EQ(m->count, 12);
  EXPECT_EQ(rate_meter_rate(m), 4000.0f);
  // A pair's rate is stored in its older sample. The newer six have only served as partners and
  // keep -1, the mark for not yet computed.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m->samples[i].rate, 4000.0f) << i;
  for (int i = 6; i < 12; ++i) EXPECT_EQ(m->samples[i].rate, -1.0f) << i;

  // A 13th sample overwrites the oldest; the pairs are now (2nd, 8th) .. (7th, 13th). Only
  // the last is new: a cached pair is taken as stored, which a planted figure shows.
  rate_meter_add(m, 12 * 250, 12 * 1000 + 6000);  // 6000 bytes more in the last interval
  EXPECT_EQ(m->start, 1);
  EXPECT_EQ(m->samples[0].rate, -1.0f);
  m->samples[1].rate = 100.0f;  // the (2nd, 8th) pair, as if it had been computed before
  const float rate = rate_meter_rate(m);
  // pairs 3..6 stay 4000, the planted 100, the new (7th, 13th) = 12000 bytes / 1.5 s = 8000
  EXPECT_FLOAT_EQ(rate, (4 * 4000.0f + 100.0f + 8000.0f) / 6);
  EXPECT_EQ(m->samples[6].rate, 8000.0f);
  EXPECT_EQ(m->samples[0].rate, -1.0f);  // the 13th sample is a newer partner, not computed
  rate_meter_free(m);
}

TEST(RateMeter, SamplesAtOneTickHaveNoRate) {
  // The fields are tick, bytes and stored rate. Samples a and b share a tick, so their rate is 0
  // instead of a division by zero, although 5000 bytes lie between them.
  RateSample a{100, 0, -1}, b{100, 5000, -1}, c{4294967000u, 0, -1}, d{704, 1000, -1};
  EXPECT_EQ(pair_rate(&a, &b), 0.0f);
  EXPECT_EQ(pair_rate(&c, &d), 1000.0f);  // 1000 ticks across the wrap
}
