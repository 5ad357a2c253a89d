// The datagram endpoint: the socket library, the worker's UDP socket, name resolution, and
// single datagrams to and from a ServerEndpoint, all through the platform's socket seam.
#pragma once
#include "os_net.h"

#include <cstdint>

// Where a server is. Address and port in network byte order, stored as the protocol
// carries them; kind 1 for every received source, 0 in an empty record.
struct ServerEndpoint {
  uint16_t kind;
  uint32_t address;
  uint16_t port;
};

constexpr uint32_t ADDRESS_NONE = 0xFFFFFFFFu;  // what an unresolvable name gives
constexpr int SOCKET_BUFFER_BYTES = 8388608;
constexpr int RANDOM_PORT_ATTEMPTS = 10;
constexpr int WINSOCK_START_FAILED = -2032;
constexpr int WINSOCK_WRONG_VERSION = -2037;

// A port in host order as the network-order value a ServerEndpoint keeps, and back.
uint16_t port_to_network(uint16_t host_port);
uint16_t port_from_network(uint16_t network_port);
// An endpoint of kind 1 for a network-order address and a host-order port.
ServerEndpoint make_endpoint(uint32_t address, uint16_t host_port);

// The worker's pseudo-random generator, as a hook: returns the next output, 0..32767.
typedef int (*RandomSource)(void* state);

// 0 when the socket library is ready, -2032 when it could not start, -2037 for a version
// other than 2.2. Called once, before anything else here.
int winsock_start();

// An IPv4 datagram socket with address reuse and 8 MiB buffers, bound to `address`
// (network order). A given `port` (host order) is bound once; port 0 means a random port
// 1024 + (r % 64512) from `next_random`, tried up to 10 times. Returns the socket, or -1
// with nothing left open.
OsSocket open_udp_socket(uint32_t address, uint16_t port, RandomSource next_random,
                         void* random_state);
void close_udp_socket(OsSocket socket);

// A dotted IPv4 address as it stands (no lookup), else the first address the host
// database gives, else 255.255.255.255.
uint32_t resolve_host(const char* name);

// One datagram to the endpoint's address and port; bytes sent or -1.
int send_datagram(OsSocket socket, const void* buffer, int length, const ServerEndpoint* to);
// One datagram into the buffer; bytes or -1 (also for a datagram longer than `size`).
// `from`, when given, receives the source with kind 1.
int receive_datagram(OsSocket socket, void* buffer, int size, ServerEndpoint* from);
// One datagram of a batch: `data` (room for `size` bytes) is the caller's; the receive
// sets `length` (-1 for a datagram longer than `size`, as receive_datagram reports it) and
// `from` (kind 1).
struct ReceivedDatagram {
  uint8_t* data;
  int size;
  int length;
  ServerEndpoint from;
};
constexpr int RECEIVE_BATCH_DATAGRAMS = 64;  // the most one call takes
// The datagrams waiting now, without blocking, in order of arrival, into up to `count`
// (at most 64) slots: how many, 0 when none was waiting, -1 on a socket error.
int receive_datagrams(OsSocket socket, ReceivedDatagram* list, int count);

// >0 when a datagram is waiting, 0 when `ms` ran out, -1 on error. Without a socket it
// sleeps the time and returns -1.
int wait_readable(OsSocket socket, uint32_t ms);
