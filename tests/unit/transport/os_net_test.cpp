// The system sockets behind the seam, on loopback: a datagram round trip, the source
// address, an oversized datagram, the hosts file of ZELK_HOSTS, and waits that do not
// block in real time once a virtual clock is installed.
#include "endpoint.h"

#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Random ports spread the parallel test processes; a taken one is simply tried again.
int random_port(void* state) { return (int)((*(std::mt19937*)state)() % 32768); }

const uint32_t LOOPBACK = 0x0100007F;  // 127.0.0.1 in network order on a little-endian host

} // namespace

TEST(SystemSockets, RoundTripOnLoopback) {
  EXPECT_EQ(winsock_start(), 0);
  std::mt19937 random{std::random_device{}()};
  OsSocket client = open_udp_socket(LOOPBACK, 0, random_port, &random);
  ASSERT_NE(client, OS_NO_SOCKET);
  // A server on a port of our choosing, so the client knows where to send.
  OsSocket server = OS_NO_SOCKET;
  uint16_t server_port = 0;
  for (int i = 0; i < 50 && server == OS_NO_SOCKET; ++i) {
    server_port = (uint16_t)(34000 + random() % 20000);
    server = open_udp_socket(LOOPBACK, server_port, nullptr, nullptr);
  }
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
