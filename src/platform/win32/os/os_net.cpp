// Windows Sockets 2.2 behind the network seam: one IPv4 datagram socket, name lookup
// through the system's resolver and select() for readability.
#include "os_net.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#include "os_clock.h"

namespace {

SOCKET socket_of(OsSocket s) { return (SOCKET)s; }

// 0 when version 2.2 is ready; -2032 when the library cannot start; -2037 when it offers
// another version, after which it is shut down again.
int net_start(void*) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -2032;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    WSACleanup();
    return -2037;
  }
  return 0;
}

OsSocket net_udp_socket(void*) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return OS_NO_SOCKET;
  return (OsSocket)s;
}

int net_set_options(void*, OsSocket s, int reuse, int recv_buffer, int send_buffer) {
  int ok = 0;
  ok |= setsockopt(socket_of(s), SOL_SOCKET, SO_REUSEADDR, (const char*)&reuse, sizeof reuse);
  ok |= setsockopt(socket_of(s), SOL_SOCKET, SO_RCVBUF, (const char*)&recv_buffer, sizeof recv_buffer);
  ok |= setsockopt(socket_of(s), SOL_SOCKET, SO_SNDBUF, (const char*)&send_buffer, sizeof send_buffer);
  return ok == 0 ? 0 : -1;
}

sockaddr_in address_of(uint32_t address, uint16_t port) {
  sockaddr_in a;
  ZeroMemory(&a, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return a;
}

int net_bind(void*, OsSocket s, uint32_t address, uint16_t port) {
  sockaddr_in a = address_of(address, port);
  return bind(socket_of(s), (const sockaddr*)&a, sizeof a) == 0 ? 0 : -1;
}

int net_send_to(void*, OsSocket s, const void* buffer, int length, uint32_t address, uint16_t port) {
  sockaddr_in a = address_of(address, port);
  int n = sendto(socket_of(s), (const char*)buffer, length, 0, (const sockaddr*)&a, sizeof a);
  return n == SOCKET_ERROR ? -1 : n;
}

int select_once(OsSocket s, uint32_t ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket_of(s), &set);
  OsWaitTime t = os_wait_time(ms);
  timeval limit;
  limit.tv_sec = t.seconds;
  limit.tv_usec = t.microseconds;
  int n = select(0, &set, nullptr, nullptr, &limit);
  return n == SOCKET_ERROR ? -1 : n;
}

// A datagram longer than the buffer fails with WSAEMSGSIZE and so counts as an error.
// Under a virtual clock a receive must never block in real time: nothing waiting is an error.
int net_receive_from(void*, OsSocket s, void* buffer, int size, uint32_t* address, uint16_t* port) {
  if (os_clock_is_virtual() && select_once(s, 0) <= 0) return -1;
  sockaddr_in from;
  int from_len = sizeof from;
  ZeroMemory(&from, sizeof from);
  int n = recvfrom(socket_of(s), (char*)buffer, size, 0, (sockaddr*)&from, &from_len);
  if (n == SOCKET_ERROR) return -1;
  if (address) *address = from.sin_addr.s_addr;
  if (port) *port = from.sin_port;
  return n;
}

// With a virtual clock the wait looks once, lets the clock pass the time, and looks again.
int net_wait_readable(void*, OsSocket s, uint32_t ms) {
  if (s == OS_NO_SOCKET) return -1;
  if (os_clock_is_virtual()) {
    int r = select_once(s, 0);
    if (r != 0) return r;
    os_sleep(ms);
    return select_once(s, 0);
  }
  return select_once(s, ms);
}

int net_close(void*, OsSocket s) { return closesocket(socket_of(s)) == 0 ? 0 : -1; }

uint32_t net_parse_dotted(void*, const char* text) {
  if (!text) return INADDR_NONE;
  return (uint32_t)inet_addr(text);
}

// The first IPv4 address the system's host database gives for the name.
int net_lookup(void*, const char* name, uint32_t* address) {
  if (!name || !address) return -1;
  addrinfo hints;
  ZeroMemory(&hints, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return -1;
  int result = -1;
  if (found->ai_addr && found->ai_addrlen >= (socklen_t)sizeof(sockaddr_in)) {
    *address = ((const sockaddr_in*)found->ai_addr)->sin_addr.s_addr;
    result = 0;
  }
  freeaddrinfo(found);
  return result;
}

const OsNet system_net{net_start,      net_udp_socket, net_set_options,   net_bind,
                       net_send_to,    net_receive_from, net_wait_readable, net_close,
                       net_parse_dotted, net_lookup,   nullptr};

} // namespace

const OsNet* os_system_net() { return &system_net; }
