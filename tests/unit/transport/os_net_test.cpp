// The system sockets behind the seam, on loopback: a datagram round trip, the source
// address, an oversized datagram, a run of datagrams taken by single and batch receives,
// runs sent in one call each (segment offload) taken one datagram at a time,
// the hosts file of ZELK_HOSTS, and waits that do not block in real time once a virtual
// clock is installed.
#include "endpoint.h"

#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "os_net.h"

namespace {

// Random ports spread the parallel test processes; a taken one is simply tried again.
int random_port(void* state) { return (int)((*(std::mt19937*)state)() % 32768); }

const uint32_t LOOPBACK = 0x0100007F;  // 127.0.0.1 in network order on a little-endian host

// A socket on a port of the test's choosing, so that a peer knows where to send; a taken
// port is drawn again.
OsSocket open_on_drawn_port(std::mt19937* random, uint16_t* port) {
  OsSocket s = OS_NO_SOCKET;
  for (int i = 0; i < 50 && s == OS_NO_SOCKET; ++i) {
    *port = (uint16_t)(34000 + (*random)() % 20000);
    s = open_udp_socket(LOOPBACK, *port, nullptr, nullptr);
  }
  return s;
}

} // namespace

TEST(SystemSockets, RoundTripOnLoopback) {
  EXPECT_EQ(winsock_start(), 0);
  std::mt19937 random{std::random_device{}()};
  OsSocket client = open_udp_socket(LOOPBACK, 0, random_port, &random);
  ASSERT_NE(client, OS_NO_SOCKET);
  // A server on a port of our choosing, so the client knows where to send.
  uint16_t server_port = 0;
  OsSocket server = open_on_drawn_port(&random, &server_port);
  ASSERT_NE(server, OS_NO_SOCKET);

  ServerEndpoint to = make_endpoint(LOOPBACK, server_port);
  const char text[] = "zelk datagram";
  EXPECT_EQ(send_datagram(client, text, sizeof text, &to), (int)sizeof text);
  ASSERT_GT(wait_readable(server, 5000), 0);
  char in[64] = {};
  ServerEndpoint from{};
  EXPECT_EQ(receive_datagram(server, in, sizeof in, &from), (int)sizeof text);
  EXPECT_STREQ(in, text);
  EXPECT_EQ(from.kind, 1);
  EXPECT_EQ(from.address, LOOPBACK);
  EXPECT_GE(port_from_network(from.port), 1024);
  EXPECT_LE(port_from_network(from.port), 33791);

  // Back to the source just learnt, into a buffer too small for it.
  EXPECT_EQ(send_datagram(server, text, sizeof text, &from), (int)sizeof text);
  ASSERT_GT(wait_readable(client, 5000), 0);
  EXPECT_EQ(receive_datagram(client, in, 4, nullptr), -1);
  EXPECT_EQ(wait_readable(client, 0), 0);
  close_udp_socket(server);
  close_udp_socket(client);
}

// However the system side takes datagrams in (one by one, or several at a time behind the
// single receives), each comes out once, whole, in the order sent, and is measured against
// the buffer it is received into then.
TEST(SystemSockets, ARunOfDatagramsComesOutWholeAndInOrder) {
  ASSERT_EQ(winsock_start(), 0);
  std::mt19937 random{std::random_device{}()};
  OsSocket a = open_udp_socket(LOOPBACK, 0, random_port, &random);
  uint16_t b_port = 0;
  OsSocket b = open_on_drawn_port(&random, &b_port);
  ASSERT_NE(a, OS_NO_SOCKET);
  ASSERT_NE(b, OS_NO_SOCKET);
  constexpr int COUNT = 40;
  auto size_of = [](int i) { return i == 5 ? 3000 : i == 20 ? 60000 : 100 + i; };
  ServerEndpoint to = make_endpoint(LOOPBACK, b_port);
  for (int i = 0; i < COUNT; i++) {
    std::vector<uint8_t> d((size_t)size_of(i), (uint8_t)i);
    ASSERT_EQ(send_datagram(a, d.data(), (int)d.size(), &to), (int)d.size());
  }
  std::vector<uint8_t> in(65536);
  auto expect_datagram = [&](int i, int n) {
    ASSERT_EQ(size_of(i), n) << i;
    EXPECT_EQ((uint8_t)i, in[0]) << i;
    EXPECT_EQ((uint8_t)i, in[(size_t)n - 1]) << i;
  };
  // Into the transfer loop's 2048 bytes: the one of 3000 is an error, the rest arrive.
  for (int i = 0; i < 12; i++) {
    ASSERT_GT(wait_readable(b, 5000), 0) << i;
    int n = receive_datagram(b, in.data(), 2048, nullptr);
    if (i == 5) EXPECT_EQ(-1, n);
    else expect_datagram(i, n);
  }
  // Into a buffer that takes any datagram: the one of 60000 bytes comes whole.
  for (int i = 12; i < 26; i++) {
    ASSERT_GT(wait_readable(b, 5000), 0) << i;
    ServerEndpoint from{};
    expect_datagram(i, receive_datagram(b, in.data(), (int)in.size(), &from));
    EXPECT_EQ(LOOPBACK, from.address);
  }
  // A batch receive goes on where the single ones stopped.
  const OsNet* net = os_net();
  int next = 26;
  std::vector<std::vector<uint8_t>> slots(16, std::vector<uint8_t>(2048));
  for (int round = 0; round < 100 && next < COUNT; round++) {
    OsInDatagram list[16];
    for (int k = 0; k < 16; k++) list[k] = OsInDatagram{slots[(size_t)k].data(), 2048, 0, 0, 0};
    if (wait_readable(b, 5000) <= 0) break;
    int got = os_receive_batch(net, b, list, 16);
    ASSERT_GE(got, 0);
    for (int k = 0; k < got; k++, next++) {
      ASSERT_EQ(size_of(next), list[k].length) << next;
      EXPECT_EQ((uint8_t)next, slots[(size_t)k][0]) << next;
    }
  }
  EXPECT_EQ(COUNT, next);
  EXPECT_EQ(0, wait_readable(b, 0));
  close_udp_socket(a);
  close_udp_socket(b);
}

// Runs of equal datagrams sent in one call each (segment offload, where the system has it)
// may reach the receiver as one message; whatever the receives, each datagram comes out
// once, alone, with its own length, in the order sent: the short last one of a run, a
// single datagram between runs, and one too long for the buffer it is taken into, which
// is an error without taking the next one with it.
TEST(SystemSockets, RunsSentInOneCallComeOutOneDatagramAtATime) {
  ASSERT_EQ(winsock_start(), 0);
  std::mt19937 random{std::random_device{}()};
  OsSocket a = open_udp_socket(LOOPBACK, 0, random_port, &random);
  uint16_t b_port = 0;
  OsSocket b = open_on_drawn_port(&random, &b_port);
  ASSERT_NE(a, OS_NO_SOCKET);
  ASSERT_NE(b, OS_NO_SOCKET);
  const struct {
    int count, size, last;  // datagrams of one send call: `size` bytes, the last `last`
  } runs[] = {{30, 1840, 700}, {1, 3000, 3000}, {20, 1000, 1000}, {35, 1840, 1840}, {2, 64, 10}};
  std::vector<int> sizes;
  const OsNet* net = os_net();
  for (const auto& run : runs) {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<OsOutDatagram> out;
    for (int k = 0; k < run.count; k++) {
      const int n = k + 1 == run.count ? run.last : run.size;
      // Every datagram's bytes name it, so a piece of the wrong one or a cut is seen.
      const int index = (int)sizes.size();
      bytes.emplace_back((size_t)n, (uint8_t)index);
      sizes.push_back(n);
    }
    for (auto& d : bytes) out.push_back(OsOutDatagram{d.data(), (int)d.size(), LOOPBACK, port_to_network(b_port)});
    ASSERT_EQ(run.count, os_send_batch(net, a, out.data(), (int)out.size(), 1));
  }
  const int total = (int)sizes.size();
  std::vector<uint8_t> in(65536);
  auto whole = [&](int i, const uint8_t* got, int n) {
    ASSERT_EQ(sizes[(size_t)i], n) << i;
    for (int k = 0; k < n; k++) ASSERT_EQ((uint8_t)i, got[k]) << i << " at " << k;
  };
  int next = 0;
  // Single receives into 2048 bytes, across the first run's end: the datagram of 3000 is an
  // error and the run after it starts whole.
  for (; next < 40; next++) {
    ASSERT_GT(wait_readable(b, 5000), 0) << next;
    ServerEndpoint from{};
    const int n = receive_datagram(b, in.data(), 2048, &from);
    if (sizes[(size_t)next] > 2048) {
      EXPECT_EQ(-1, n) << next;
      continue;
    }
    whole(next, in.data(), n);
    EXPECT_EQ(LOOPBACK, from.address) << next;
  }
  // Batches of 7, which end inside runs; then single receives again for the last few.
  std::vector<std::vector<uint8_t>> slots(7, std::vector<uint8_t>(2048));
  for (int round = 0; round < 200 && next < total - 3; round++) {
    OsInDatagram list[7];
    for (int k = 0; k < 7; k++) list[k] = OsInDatagram{slots[(size_t)k].data(), 2048, 0, 0, 0};
    if (wait_readable(b, 5000) <= 0) break;
    int want = total - 3 - next < 7 ? total - 3 - next : 7;
    int got = os_receive_batch(net, b, list, want);
    ASSERT_GE(got, 0);
    for (int k = 0; k < got; k++, next++) {
      whole(next, slots[(size_t)k].data(), list[k].length);
      EXPECT_EQ(LOOPBACK, list[k].address);
    }
  }
  ASSERT_EQ(total - 3, next);
  for (; next < total; next++) {
    ASSERT_GT(wait_readable(b, 5000), 0) << next;
    whole(next, in.data(), receive_datagram(b, in.data(), (int)in.size(), nullptr));
  }
  EXPECT_EQ(0, wait_readable(b, 0));
  close_udp_socket(a);
  close_udp_socket(b);
}

TEST(SystemSockets, WaitsPassInVirtualTime) {
  ASSERT_EQ(winsock_start(), 0);  // Windows wants its socket library started in every process
  std::mt19937 random{std::random_device{}()};
  OsSocket s = open_udp_socket(LOOPBACK, 0, random_port, &random);
  ASSERT_NE(s, OS_NO_SOCKET);
  VirtualClock clock(100);
  EXPECT_EQ(wait_readable(s, 60000), 0);  // a real wait would outlast the test's timeout
  EXPECT_EQ(clock.now(), 60100u);
  close_udp_socket(s);
}

// ZELK_HOSTS is set by CMake for this test to a file written at configure time.
TEST(SystemSockets, NamesComeFromTheHostsFileFirst) {
  const struct {
    const char* name;
    uint32_t address;
  } cases[] = {
      {"entry.zelk.example", 0x4D00007F},   // 127.0.0.77
      {"ENTRY.Zelk.Example", 0x4D00007F},
      {"alias.zelk.example", 0x4D00007F},
      {"second.zelk.example", 0x0500007F},  // the first of its two lines
      {"10.9.8.7", 0x0708090A},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_host(c.name), c.address) << c.name;
}
