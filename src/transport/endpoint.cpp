// The datagram endpoint on top of the OsNet seam.
#include "endpoint.h"

#include "os_clock.h"

#include <cstring>

uint16_t port_to_network(uint16_t host_port) {
  const uint8_t bytes[2] = {(uint8_t)(host_port >> 8), (uint8_t)host_port};
  uint16_t value;
  memcpy(&value, bytes, 2);
  return value;
}

uint16_t port_from_network(uint16_t network_port) {
  uint8_t bytes[2];
  memcpy(bytes, &network_port, 2);
  return (uint16_t)((bytes[0] << 8) | bytes[1]);
}

ServerEndpoint make_endpoint(uint32_t address, uint16_t host_port) {
  return ServerEndpoint{1, address, port_to_network(host_port)};
}

int winsock_start() {
  const OsNet* net = os_net();
  return net->start(net->self);
}

OsSocket open_udp_socket(uint32_t address, uint16_t port, RandomSource next_random,
                         void* random_state) {
  const OsNet* net = os_net();
  OsSocket s = net->udp_socket(net->self);
  if (s == OS_NO_SOCKET) return OS_NO_SOCKET;
  // The results are not looked at: a smaller buffer still makes a working socket.
  net->set_options(net->self, s, 1, SOCKET_BUFFER_BYTES, SOCKET_BUFFER_BYTES);
  if (port != 0) {
    if (net->bind(net->self, s, address, port_to_network(port)) == 0) return s;
  } else if (next_random) {
    for (int attempt = 0; attempt < RANDOM_PORT_ATTEMPTS; ++attempt) {
      const unsigned r = (unsigned)next_random(random_state);
      const uint16_t chosen = (uint16_t)(1024 + r % 64512);
      if (net->bind(net->self, s, address, port_to_network(chosen)) == 0) return s;
    }
  }
  net->close(net->self, s);
  return OS_NO_SOCKET;
}

void close_udp_socket(OsSocket socket) {
  if (socket == OS_NO_SOCKET) return;
  const OsNet* net = os_net();
  net->close(net->self, socket);
}

uint32_t resolve_host(const char* name) {
  if (!name) return ADDRESS_NONE;
  const OsNet* net = os_net();
  uint32_t dotted = net->parse_dotted(net->self, name);
  if (dotted != ADDRESS_NONE) return dotted;
  uint32_t address = ADDRESS_NONE;
  if (net->lookup(net->self, name, &address) != 0) return ADDRESS_NONE;
  return address;
}

int send_datagram(OsSocket socket, const void* buffer, int length, const ServerEndpoint* to) {
  if (socket == OS_NO_SOCKET || !buffer || !to || length < 0) return -1;
  const OsNet* net = os_net();
  return net->send_to(net->self, socket, buffer, length, to->address, to->port);
}

int receive_datagram(OsSocket socket, void* buffer, int size, ServerEndpoint* from) {
  if (socket == OS_NO_SOCKET || !buffer || size < 0) return -1;
  const OsNet* net = os_net();
  uint32_t address = 0;
  uint16_t port = 0;
  int n = net->receive_from(net->self, socket, buffer, size, &address, &port);
  if (n >= 0 && from) {
    from->kind = 1;
    from->address = address;
    from->port = port;
  }
  return n < 0 ? -1 : n;
}

int receive_datagrams(OsSocket socket, ReceivedDatagram* list, int count) {
  if (socket == OS_NO_SOCKET || !list || count < 0) return -1;
  if (count > RECEIVE_BATCH_DATAGRAMS) count = RECEIVE_BATCH_DATAGRAMS;
  OsInDatagram in[RECEIVE_BATCH_DATAGRAMS];
  for (int i = 0; i < count; i++) in[i] = OsInDatagram{list[i].data, list[i].size, -1, 0, 0};
  const int n = os_receive_batch(os_net(), socket, in, count);
  for (int i = 0; i < n; i++) {
    list[i].length = in[i].length < 0 ? -1 : in[i].length;
    list[i].from = ServerEndpoint{1, in[i].address, in[i].port};
  }
  return n;
}

// Without a socket (set-up could not open one) the wait still lasts its time, so that the
// receive loops wait out their deadlines instead of spinning through them.
int wait_readable(OsSocket socket, uint32_t ms) {
  if (socket == OS_NO_SOCKET) {
    os_sleep(ms);
    return -1;
  }
  const OsNet* net = os_net();
  return net->wait_readable(net->self, socket, ms);
}
