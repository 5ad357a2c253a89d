// BSD sockets behind the OsNet seam: one IPv4 datagram socket, name lookup through the
// hosts file named by ZELK_HOSTS before the system resolver, waiting for a datagram, and
// batches of datagrams each way (sendmmsg with segment offload, recvmmsg). Single receives
// are served from a queue that one recvmmsg fills (posix_receive_queue.h); where the kernel
// hands runs of datagrams over as one message, every receive goes through that queue,
// which cuts them back into datagrams.
#include "os_clock.h"
#include "os_net.h"
#include "posix_hosts.h"
#include "posix_receive_queue.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// There is no socket library to start on this side; the version check always passes.
int net_start(void*) { return 0; }

OsSocket net_udp_socket(void*) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return OS_NO_SOCKET;
  // A run sent with segment offload then stays one message up to this socket: neither the
  // sender's side cuts it into datagrams on the loopback device nor does this side take
  // them one system call each.
  receive_queue_take_runs(fd);
  return (OsSocket)fd;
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

int poll_once(int fd, int timeout_ms);

// MSG_TRUNC makes the kernel report the datagram's full size, so a datagram longer than
// the buffer is an error here as it is for Windows Sockets. Under a virtual clock a receive
// must never block in real time.
int net_receive_from(void*, OsSocket s, void* buffer, int size, uint32_t* address,
                     uint16_t* port) {
  if (size < 0) return -1;
  int queued = 0;
  if (receive_queue_take((int)s, buffer, size, &queued, address, port) ||
      (receive_queue_fill((int)s) > 0 && receive_queue_take((int)s, buffer, size, &queued, address, port)))
    return queued;
  if (receive_queue_takes_runs((int)s)) {
    // A run must not be read into the caller's buffer, which may hold only one datagram:
    // the wait is made here and the queue takes what comes. Under a virtual clock nothing
    // waits, as the receive below would not.
    if (os_clock_is_virtual()) return -1;
    for (;;) {
      if (poll_once((int)s, -1) < 0) return -1;
      int r = receive_queue_fill((int)s);
      if (r < 0) return -1;
      if (r > 0 && receive_queue_take((int)s, buffer, size, &queued, address, port)) return queued;
    }
  }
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
  if (receive_queue_ready((int)s)) return 1;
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

// Batches go to the kernel with sendmmsg. With segment offload a run of datagrams of one
// size to one address becomes a single message that the kernel cuts into datagrams
// (UDP_SEGMENT); a kernel or device that refuses it once is not asked again.
std::atomic<bool> segment_offload_works{true};

constexpr int BATCH_MESSAGES = 64;
constexpr int SEGMENTS_MAX = 64;           // the kernel's limit per message
constexpr size_t SEGMENTED_BYTES_MAX = 65000;  // below the largest UDP payload

bool same_destination(const OsOutDatagram& a, const OsOutDatagram& b) {
  return a.address == b.address && a.port == b.port;
}

// How many datagrams from `first` one message may carry: equal sizes to one address, the
// last of the run possibly shorter.
int segment_run(const OsOutDatagram* list, int first, int count) {
  int n = 1;
  size_t bytes = (size_t)list[first].length;
  while (first + n < count && n < SEGMENTS_MAX && list[first].length > 0 &&
         same_destination(list[first], list[first + n]) &&
         list[first + n].length <= list[first].length && list[first + n].length > 0 &&
         bytes + (size_t)list[first + n].length <= SEGMENTED_BYTES_MAX) {
    bytes += (size_t)list[first + n].length;
    n++;
    if (list[first + n - 1].length < list[first].length) break;
  }
  return n;
}

int net_send_batch(void*, OsSocket s, const OsOutDatagram* list, int count, int segment_offload) {
  if (count < 0 || !list) return -1;
  int sent = 0;
  while (sent < count) {
    bool offload = segment_offload && segment_offload_works.load(std::memory_order_relaxed);
#ifndef UDP_SEGMENT
    offload = false;  // headers too old to ask for it: one message a datagram
#endif
    mmsghdr messages[BATCH_MESSAGES];
    iovec pieces[BATCH_MESSAGES * 4];
    sockaddr_in to[BATCH_MESSAGES];
    alignas(cmsghdr) char control[BATCH_MESSAGES][CMSG_SPACE(sizeof(uint16_t))];
    int carried[BATCH_MESSAGES];
    int m = 0, used = 0, at = sent;
    memset(messages, 0, sizeof messages);
    while (m < BATCH_MESSAGES && at < count) {
      int n = offload ? segment_run(list, at, count) : 1;
      if (used + n > (int)(sizeof pieces / sizeof pieces[0])) break;
      for (int k = 0; k < n; k++) {
        pieces[used + k].iov_base = const_cast<void*>(list[at + k].data);
        pieces[used + k].iov_len = (size_t)list[at + k].length;
      }
      to[m] = make_address(list[at].address, list[at].port);
      msghdr& h = messages[m].msg_hdr;
      h.msg_name = &to[m];
      h.msg_namelen = sizeof to[m];
      h.msg_iov = &pieces[used];
      h.msg_iovlen = (size_t)n;
#ifdef UDP_SEGMENT
      if (n > 1) {
        h.msg_control = control[m];
        h.msg_controllen = sizeof control[m];
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        uint16_t segment = (uint16_t)list[at].length;
        memcpy(CMSG_DATA(c), &segment, sizeof segment);
      }
#endif
      carried[m] = n;
      used += n;
      at += n;
      m++;
    }
    int r;
    do {
      r = sendmmsg((int)s, messages, (unsigned)m, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      if (offload && (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOPROTOOPT)) {
        segment_offload_works.store(false);
        continue;  // the same datagrams again, one message each
      }
      return sent > 0 ? sent : -1;
    }
    for (int k = 0; k < r; k++) sent += carried[k];
    if (r < m) break;
  }
  return sent;
}

int net_receive_batch(void*, OsSocket s, OsInDatagram* list, int count) {
  if (count < 0 || !list) return -1;
  if (count > BATCH_MESSAGES) count = BATCH_MESSAGES;
  // What single receives queued comes first, so the order stays the order of arrival.
  int taken = 0;
  while (taken < count && receive_queue_take((int)s, list[taken].data, list[taken].size, &list[taken].length,
                                             &list[taken].address, &list[taken].port)) {
    taken++;
  }
  if (taken > 0) return taken;
  if (!receive_queue_takes_runs((int)s)) return receive_waiting((int)s, list, count);
  // Runs come through the queue, which cuts them into the caller's datagrams; it is filled
  // again while the caller has room and more is waiting, so a caller still gets as many
  // single datagrams in one call as it would without runs.
  while (taken < count) {
    const int filled = receive_queue_fill((int)s);
    if (filled < 0) return taken > 0 ? taken : -1;
    if (filled == 0) break;
    while (taken < count && receive_queue_take((int)s, list[taken].data, list[taken].size, &list[taken].length,
                                               &list[taken].address, &list[taken].port)) {
      taken++;
    }
  }
  return taken;
}

int net_close(void*, OsSocket s) {
  receive_queue_forget((int)s);
  return close((int)s) == 0 ? 0 : -1;
}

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
                       net_parse_dotted, net_lookup,   nullptr, net_send_batch,
                       net_receive_batch};

} // namespace

const OsNet* os_system_net() { return &system_net; }
