// The test fakes themselves: faults on the in-process network, delivery in virtual time,
// the scripted peer, and the virtual clock driven from a worker thread.
#include "fake_net.h"

#include "endpoint.h"
#include "session.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

int seven(void*) { return 7; }

struct FakeNetTest : ::testing::Test {
  VirtualClock clock{0};
  FakeNet net{&clock};
  const uint32_t server = FakeNet::ip("10.2.0.1");
  OsSocket s = OS_NO_SOCKET;
  void SetUp() override { s = open_udp_socket(0, 0, seven, nullptr); }
  void TearDown() override { close_udp_socket(s); }

  // Every datagram the client receives within `ms`, as (first byte, arrival tick).
  std::vector<std::pair<int, uint32_t>> receive_all(uint32_t ms) {
    std::vector<std::pair<int, uint32_t>> got;
    const uint32_t end = clock.now() + ms;
    while (tick_compare(clock.now(), end) < 0) {
      if (wait_readable(s, end - clock.now()) <= 0) continue;
      uint8_t b[64];
      if (receive_datagram(s, b, sizeof b, nullptr) > 0) got.push_back({b[0], clock.now()});
    }
    return got;
  }
  // The peer answers each datagram with bytes 0, 1, 2, 3 at 10, 20, 30, 40 ms.
  void answer_four() {
    net.add_peer(server, 8000, [](FakeNet& n, const Datagram& d) {
      for (uint8_t i = 0; i < 4; ++i) n.reply(d, {i, 0xAA}, 10u * (i + 1));
    });
    ServerEndpoint to = make_endpoint(server, 8000);
    uint8_t hello = 1;
    send_datagram(s, &hello, 1, &to);
  }
};

using Arrivals = std::vector<std::pair<int, uint32_t>>;

} // namespace

TEST_F(FakeNetTest, DeliversInVirtualTimeInOrder) {
  answer_four();
  EXPECT_EQ(receive_all(1000), (Arrivals{{0, 10}, {1, 20}, {2, 30}, {3, 40}}));
  EXPECT_EQ(clock.now(), 1000u);
}

TEST_F(FakeNetTest, DropsDuplicatesReordersAndDelays) {
  net.to_client.at[0].drop = true;
  net.to_client.at[1].duplicates = 2;
  net.to_client.at[2].delay_ms = 100;  // overtaken by the fourth
  answer_four();
  EXPECT_EQ(receive_all(1000), (Arrivals{{1, 20}, {1, 20}, {1, 20}, {3, 40}, {2, 130}}));
}

TEST_F(FakeNetTest, CorruptsAndLosesTowardsThePeer) {
  std::vector<Datagram> seen;
  net.add_peer(server, 8000, [&](FakeNet&, const Datagram& d) { seen.push_back(d); });
  net.to_peer.at[0].corrupt_at = 1;  // an entry of `at` replaces `always`
  net.to_peer.at[0].delay_ms = 50;
  net.to_peer.at[1].drop = true;
  net.to_peer.always.delay_ms = 50;
  ServerEndpoint to = make_endpoint(server, 8000);
  const uint8_t bytes[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) send_datagram(s, bytes, 3, &to);
  EXPECT_EQ(seen.size(), 0u);  // still on the way
  EXPECT_EQ(wait_readable(s, 100), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].bytes, (std::vector<uint8_t>{1, 2 ^ 0x55, 3}));
  EXPECT_EQ(seen[1].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(net.sent.size(), 3u);  // the log holds what the client sent, faults aside
}

TEST_F(FakeNetTest, ASilentPeerOrNoPeerLetsTheWaitRunOut) {
  net.add_peer(server, 8000, [](FakeNet&, const Datagram&) {});
  ServerEndpoint to = make_endpoint(server, 8000);
  uint8_t b = 0;
  send_datagram(s, &b, 1, &to);
  ServerEndpoint nobody = make_endpoint(FakeNet::ip("10.2.0.99"), 1);
  send_datagram(s, &b, 1, &nobody);
  EXPECT_EQ(wait_readable(s, 2500), 0);
  EXPECT_EQ(clock.now(), 2500u);
  EXPECT_EQ(net.in_flight(), 0);
}

// A whole request and reply through the scripted peer, with the session on top.
TEST_F(FakeNetTest, ScriptedPeerHoldsAConversation) {
  const SessionKey key{{1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219}};
  ScriptedPeer peer(net, server, 8000);
  peer.key = key;
  peer.id = 101;
  peer.on_message = [](ScriptedPeer& p, const PeerMessage& m) {
    if (m.header.kind == KIND_VERSION && m.header.type == TYPE_VERSION_REPORT)
      p.answer(m, FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE, m.header.seq, {0, 0}, 40);
  };
  uint32_t client_id = 9;
  Session session;
  ASSERT_EQ(session_init(&session), 0);
  session_attach(&session, &s, &client_id);
  session.peer_id = 101;
  session.key = key;
  session.endpoint = make_endpoint(server, 8000);
  uint8_t m[VERSION_REPORT_LENGTH] = {};
  build_header(m, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0, 101);
  send_request(&session, m, sizeof m);
  uint8_t buffer[2048];
  EXPECT_EQ(exchange(&session, buffer, sizeof buffer), 18);
  EXPECT_EQ(header_receiver(buffer), 9u);
  ASSERT_EQ(peer.log().size(), 1u);
  EXPECT_EQ(peer.log()[0].header.sender_id, 9u);
  EXPECT_EQ(peer.log()[0].plain.size(), (size_t)VERSION_REPORT_LENGTH);
  session_release(&session);
}

// The worker thread drives time; the test thread's sleeps wait for it instead of racing
// ahead.
TEST(VirtualClockDriven, PassengersFollowTheDriver) {
  VirtualClock clock(0);
  std::atomic<bool> finish{false};
  clock.expect_driver();
  std::thread worker([&] {
    clock.drive_from_this_thread();
    while (!finish) os_sleep(10);
  });
  const uint32_t before = clock.now();
  os_sleep(5000);  // a passenger: returns only once the driver has moved time
  uint32_t after = clock.now();
  while (tick_compare(after, before + 5000) < 0) {
    os_sleep(5000 - (after - before));
    after = clock.now();
  }
  EXPECT_GE(after - before, 5000u);
  EXPECT_FALSE(clock.may_advance());
  finish = true;
  worker.join();
}

// The whole thing with the session on a worker thread that drives time, while the test
// thread polls on its own sleeps as a window's timer would.
TEST(FakeNetThreaded, WorkerThreadExchangesWhileAPassengerPolls) {
  VirtualClock clock(0);
  FakeNet net(&clock);
  const uint32_t server = FakeNet::ip("10.2.0.7");
  const SessionKey key{{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3}};
  ScriptedPeer peer(net, server, 8000);
  peer.key = key;
  int sends = 0;
  peer.on_message = [&](ScriptedPeer& p, const PeerMessage& m) {
    if (++sends == 3)  // the second resend, at 2500 ms, is answered
      p.answer(m, FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE, m.header.seq, {0, 0}, 100);
  };
  std::atomic<int> result{0};
  std::atomic<uint32_t> finished_at{0};
  std::atomic<bool> done{false};
  clock.expect_driver();
  std::thread worker([&] {
    clock.drive_from_this_thread();
    // The exchange begins once the passenger is in its first sleep: a thread that is slow to
    // be scheduled (a loaded machine) would otherwise find the exchange over before it polled.
    while (clock.sleep_count() == 0) std::this_thread::yield();
    OsSocket s = open_udp_socket(0, 0, seven, nullptr);
    uint32_t client_id = 12;
    Session session;
    session_init(&session);
    session_attach(&session, &s, &client_id);
    session.peer_id = 101;
    session.key = key;
    session.endpoint = make_endpoint(server, 8000);
    uint8_t m[VERSION_REPORT_LENGTH] = {};
    build_header(m, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0, 101);
    send_request(&session, m, sizeof m);
    uint8_t buffer[2048];
    result = exchange(&session, buffer, sizeof buffer);
    finished_at = clock.now();
    session_release(&session);
    close_udp_socket(s);
    done = true;
  });
  int polls = 0;
  while (!done) {
    os_sleep(33);
    ++polls;
  }
  worker.join();
  EXPECT_EQ(result.load(), 18);
  EXPECT_EQ(finished_at.load(), 2600u);
  EXPECT_GT(polls, 0);
  std::vector<uint32_t> times;
  for (const Datagram& d : net.sent_datagrams()) times.push_back(d.sent_at);
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 1000, 2500}));
}

TEST(VirtualClock, SleepsAndAdvancesMoveTimeAndTheWallClock) {
  VirtualClock clock(4294967000u, 1000);
  os_sleep(296);
  EXPECT_EQ(os_tick(), 0u);
  clock.advance(1704);
  EXPECT_EQ(os_tick(), 1704u);
  EXPECT_EQ(os_time(), 1002);
  clock.advance_to(1000);  // behind: nothing happens
  EXPECT_EQ(clock.now(), 1704u);
  EXPECT_EQ(clock.sleep_count(), 1u);
  EXPECT_EQ(clock.slept_ms(), 296u);
  EXPECT_TRUE(os_clock_is_virtual());
  clock.uninstall();
  EXPECT_FALSE(os_clock_is_virtual());
}
