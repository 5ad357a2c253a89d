// BSD sockets behind the OsNet seam: one IPv4 datagram socket, name lookup through the
// hosts file named by ZELK_HOSTS before the system resolver, and waiting for a datagram.
#include "os_clock.h"
#include "os_net.h"
#include "posix_hosts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// There is no socket library to start on this side; the version check always passes.
int net_start(void*) { return 0; }

OsSocket net_udp_socket(void*) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? OS_NO_SOCKET : (OsSocket)fd;
}

int net_set_options(void*, OsSocket s, int reuse, int recv_buffer, int send_buffer) {
  int fd = (int)s;
  int r1 = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int r2 = setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recv_buffer, sizeof recv_buffer);
  int r3 = setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  return (r1 == 0 && r2 == 0 && r3 == 0) ? 0 : -1;
}

sockaddr_in make_address(uint32_t address, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return a;
}

int net_bind(void*, OsSocket s, uint32_t address, uint16_t port) {
  sockaddr_in a = make_address(address, port);
  return bind((int)s, (const sockaddr*)&a, sizeof a) == 0 ? 0 : -1;
}

int net_send_to(void*, OsSocket s, const void* buffer, int length, uint32_t address,
                uint16_t port) {
  if (length < 0) return -1;
  sockaddr_in a = make_address(address, port);
  ssize_t n = sendto((int)s, buffer, (size_t)length, 0, (const sockaddr*)&a, sizeof a);
  return n < 0 ? -1 : (int)n;
}

// MSG_TRUNC makes the kernel report the datagram's full size, so a datagram longer than
// the buffer is an error here as it is for Windows Sockets. Under a virtual clock a receive
// must never block in real time.
int net_receive_from(void*, OsSocket s, void* buffer, int size, uint32_t* address,
                     uint16_t* port) {
  if (size < 0) return -1;
  sockaddr_in a;
  socklen_t len = sizeof a;
  memset(&a, 0, sizeof a);
  int flags = MSG_TRUNC | (os_clock_is_virtual() ? MSG_DONTWAIT : 0);
  ssize_t n;
  do {
    n = recvfrom((int)s, buffer, (size_t)size, flags, (sockaddr*)&a, &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || n > size) return -1;
  if (address) *address = a.sin_addr.s_addr;
  if (port) *port = a.sin_port;
  return (int)n;
}

// poll rather than select, which cannot take a descriptor above FD_SETSIZE.
int poll_once(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return (p.revents & (POLLIN | POLLERR)) ? 1 : -1;
}

// With a virtual clock the wait looks once, lets the clock pass the time, and looks again:
// the time passes at once and nothing blocks.
int net_wait_readable(void*, OsSocket s, uint32_t ms) {
  if (s < 0) return -1;
  if (os_clock_is_virtual()) {
    int r = poll_once((int)s, 0);
    if (r != 0) return r;
    os_sleep(ms);
    return poll_once((int)s, 0);
  }
  OsWaitTime t = os_wait_time(ms);
  long timeout = t.seconds * 1000 + t.microseconds / 1000;
  if (timeout > 0x7FFFFFFF) timeout = 0x7FFFFFFF;
  return poll_once((int)s, (int)timeout);
}

int net_close(void*, OsSocket s) { return close((int)s) == 0 ? 0 : -1; }

uint32_t net_parse_dotted(void*, const char* text) { return (uint32_t)inet_addr(text); }

int net_lookup(void*, const char* name, uint32_t* address) {
  if (!name || !address) return -1;
  if (posix_hosts_lookup(getenv("ZELK_HOSTS"), name, address) == 0) return 0;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return -1;
  int result = -1;
  if (list->ai_addr && list->ai_addrlen >= sizeof(sockaddr_in)) {
    *address = ((const sockaddr_in*)list->ai_addr)->sin_addr.s_addr;
    result = 0;
  }
  freeaddrinfo(list);
  return result;
}

const OsNet system_net{net_start,   net_udp_socket,    net_set_options, net_bind,
                       net_send_to, net_receive_from, net_wait_readable, net_close,
                       net_parse_dotted, net_lookup,   nullptr};

} // namespace

const OsNet* os_system_net() { return &system_net; }
