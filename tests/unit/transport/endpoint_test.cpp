// The datagram endpoint over the in-process network: socket set-up and its port rules,
// name resolution, receiving, and waits in virtual time.
#include "endpoint.h"

#include "fake_net.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Counter {
  std::vector<int> values;
  size_t next = 0;
};
int from_list(void* state) {
  Counter* c = (Counter*)state;
  return c->values[c->next++ % c->values.size()];
}

struct EndpointTest : ::testing::Test {
  VirtualClock clock{0};
  FakeNet net{&clock};
};

} // namespace

TEST_F(EndpointTest, StartReportsTheSocketLibrary) {
  for (int code : {0, WINSOCK_START_FAILED, WINSOCK_WRONG_VERSION}) {
    net.start_result = code;
    EXPECT_EQ(winsock_start(), code);
  }
}

TEST_F(EndpointTest, OpensWithBigBuffersOnARandomPort) {
  Counter r{{0, 32767, 64512 + 5}};
  OsSocket s = open_udp_socket(0, 0, from_list, &r);
  ASSERT_NE(s, OS_NO_SOCKET);
  ASSERT_EQ(net.options.size(), 1u);
  EXPECT_EQ(net.options[0].reuse, 1);
  EXPECT_EQ(net.options[0].recv_buffer, 8388608);
  EXPECT_EQ(net.options[0].send_buffer, 8388608);
  EXPECT_EQ(net.binds, (std::vector<uint16_t>{1024}));
  close_udp_socket(s);
  // 32767 gives the highest port; a value above 64511 wraps round.
  s = open_udp_socket(0, 0, from_list, &r);
  EXPECT_EQ(net.binds.back(), 33791);
  close_udp_socket(s);
  s = open_udp_socket(0, 0, from_list, &r);
  EXPECT_EQ(net.binds.back(), 1029);
  close_udp_socket(s);
  EXPECT_EQ(net.open_sockets(), 0);
}

TEST_F(EndpointTest, TriesTenRandomPortsAtMost) {
  Counter r{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
  net.fail_binds = 9;
  OsSocket s = open_udp_socket(0, 0, from_list, &r);
  EXPECT_NE(s, OS_NO_SOCKET);
  EXPECT_EQ(net.binds, (std::vector<uint16_t>{1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034}));
  close_udp_socket(s);

  net.binds.clear();
  net.fail_binds = 10;
  EXPECT_EQ(open_udp_socket(0, 0, from_list, &r), OS_NO_SOCKET);
  EXPECT_EQ(net.binds.size(), 10u);
  EXPECT_EQ(net.open_sockets(), 0);
}

TEST_F(EndpointTest, AGivenPortIsBoundOnce) {
  net.taken.insert(8000);
  EXPECT_EQ(open_udp_socket(0, 8000, nullptr, nullptr), OS_NO_SOCKET);
  EXPECT_EQ(net.binds, (std::vector<uint16_t>{8000}));
  EXPECT_EQ(net.open_sockets(), 0);
  OsSocket s = open_udp_socket(FakeNet::ip("127.0.0.5"), 8001, nullptr, nullptr);
  EXPECT_NE(s, OS_NO_SOCKET);
  close_udp_socket(s);
  net.fail_sockets = 1;
  EXPECT_EQ(open_udp_socket(0, 8001, nullptr, nullptr), OS_NO_SOCKET);
}

TEST_F(EndpointTest, ResolvesDottedAddressesWithoutALookup) {
  net.add_host("entry.zelk.example", FakeNet::ip("10.0.0.1"));
  net.add_host("entry.zelk.example", FakeNet::ip("10.0.0.2"));
  EXPECT_EQ(resolve_host("192.168.1.20"), FakeNet::ip("192.168.1.20"));
  EXPECT_EQ(net.lookup_count, 0);
  EXPECT_EQ(resolve_host("entry.zelk.example"), FakeNet::ip("10.0.0.1"));
  EXPECT_EQ(resolve_host("unknown.zelk.example"), ADDRESS_NONE);
  EXPECT_EQ(resolve_host("255.255.255.255"), ADDRESS_NONE);  // looked up, not found
  EXPECT_EQ(net.lookup_count, 3);
  EXPECT_EQ(resolve_host(nullptr), ADDRESS_NONE);
}

TEST_F(EndpointTest, SendsAndReceivesOneDatagram) {
  const uint32_t server = FakeNet::ip("10.0.0.1");
  net.add_peer(server, 8000, [](FakeNet& n, const Datagram& d) { n.reply(d, d.bytes, 250); });
  Counter seven{{7}};
  OsSocket s = open_udp_socket(0, 0, from_list, &seven);
  ServerEndpoint to = make_endpoint(server, 8000);
  EXPECT_EQ(to.port, FakeNet::port(8000));
  EXPECT_EQ(port_from_network(to.port), 8000);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(send_datagram(s, bytes, 5, &to), 5);
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(net.sent[0].to_address, server);
  EXPECT_EQ(net.sent[0].from_port, FakeNet::port(1031));

  EXPECT_EQ(wait_readable(s, 1000), 1);
  EXPECT_EQ(clock.now(), 250u);  // woke at the delivery, not at the end of the wait
  uint8_t in[16] = {};
  ServerEndpoint from{};
  EXPECT_EQ(receive_datagram(s, in, sizeof in, &from), 5);
  EXPECT_EQ(from.kind, 1);
  EXPECT_EQ(from.address, server);
  EXPECT_EQ(from.port, FakeNet::port(8000));

  // No endpoint record: still the size. A datagram longer than the buffer: -1.
  send_datagram(s, bytes, 5, &to);
  EXPECT_EQ(wait_readable(s, 1000), 1);
  EXPECT_EQ(receive_datagram(s, in, sizeof in, nullptr), 5);
  send_datagram(s, bytes, 5, &to);
  EXPECT_EQ(wait_readable(s, 1000), 1);
  EXPECT_EQ(receive_datagram(s, in, 4, nullptr), -1);

  EXPECT_EQ(wait_readable(s, 1500), 0);
  EXPECT_EQ(clock.now(), 750u + 1500u);
  close_udp_socket(s);
}

TEST_F(EndpointTest, NoSocketFailsButLetsTheTimePass) {
  uint8_t b[4] = {};
  ServerEndpoint to = make_endpoint(1, 1);
  EXPECT_EQ(send_datagram(OS_NO_SOCKET, b, 4, &to), -1);
  EXPECT_EQ(receive_datagram(OS_NO_SOCKET, b, 4, nullptr), -1);
  EXPECT_EQ(wait_readable(OS_NO_SOCKET, 700), -1);
  EXPECT_EQ(clock.now(), 700u);
}

TEST(WaitTime, SplitsIntoSecondsAndMicroseconds) {
  const struct {
    uint32_t ms;
    long s, us;
  } cases[] = {{1500, 1, 500000}, {0, 0, 0}, {999, 0, 999000}, {15000, 15, 0}, {1813, 1, 813000}};
  for (const auto& c : cases) {
    OsWaitTime t = os_wait_time(c.ms);
    EXPECT_EQ(t.seconds, c.s) << c.ms;
    EXPECT_EQ(t.microseconds, c.us) << c.ms;
  }
}
