// The batched receive queue: see posix_receive_queue.h. One lock over every socket's queue:
// a socket is read by one thread at a time anyway, and the lock is held only for a copy.
#include "posix_receive_queue.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// A batch of this many datagrams; each slot takes the largest UDP datagram, so nothing is
// ever cut before the caller's own buffer is known.
constexpr int SLOTS = 16;
constexpr size_t SLOT_BYTES = 65536;

// The slots are left uninitialised: only the pages that datagrams are written to become
// resident (a few KiB for a stream of small ones). A slot holds one message: a datagram,
// or a run of datagrams of `segment` bytes each (the last one possibly shorter), of which
// the first `taken` bytes have been handed out.
struct Queue {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[(size_t)SLOTS * SLOT_BYTES]};
  int length[SLOTS] = {};
  int segment[SLOTS] = {};
  uint32_t address[SLOTS] = {};
  uint16_t port[SLOTS] = {};
  int next = 0, count = 0, taken = 0;
  bool runs = false;
};

std::mutex& queues_lock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: threads may receive at exit
  return *lock;
}

std::unordered_map<int, std::unique_ptr<Queue>>& queues() {
  static auto* all = new std::unordered_map<int, std::unique_ptr<Queue>>;
  return *all;
}

Queue* queue_of(int fd) {
  auto it = queues().find(fd);
  return it == queues().end() ? nullptr : it->second.get();
}

// The datagram size of a run, from the message's control data (0: a single datagram).
int run_segment(const msghdr& h) {
#ifdef UDP_GRO
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int segment = 0;
      memcpy(&segment, CMSG_DATA(c), sizeof segment);
      return segment > 0 ? segment : 0;
    }
  }
#else
  (void)h;
#endif
  return 0;
}

}  // namespace

int receive_waiting(int fd, OsInDatagram* list, int count, int* segments) {
  if (count > RECEIVE_BATCH_MAX) count = RECEIVE_BATCH_MAX;
  mmsghdr messages[RECEIVE_BATCH_MAX];
  iovec pieces[RECEIVE_BATCH_MAX];
  sockaddr_in from[RECEIVE_BATCH_MAX];
  alignas(cmsghdr) char control[RECEIVE_BATCH_MAX][CMSG_SPACE(sizeof(int))];
  memset(messages, 0, sizeof messages);
  memset(from, 0, sizeof from);
  for (int k = 0; k < count; k++) {
    pieces[k].iov_base = list[k].data;
    pieces[k].iov_len = (size_t)(list[k].size > 0 ? list[k].size : 0);
    messages[k].msg_hdr.msg_name = &from[k];
    messages[k].msg_hdr.msg_namelen = sizeof from[k];
    messages[k].msg_hdr.msg_iov = &pieces[k];
    messages[k].msg_hdr.msg_iovlen = 1;
    if (segments) {
      messages[k].msg_hdr.msg_control = control[k];
      messages[k].msg_hdr.msg_controllen = sizeof control[k];
    }
  }
  int r;
  do {
    r = recvmmsg(fd, messages, (unsigned)count, MSG_DONTWAIT, nullptr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  for (int k = 0; k < r; k++) {
    bool cut = (messages[k].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    list[k].length = cut ? -1 : (int)messages[k].msg_len;
    list[k].address = from[k].sin_addr.s_addr;
    list[k].port = from[k].sin_port;
    if (segments) segments[k] = run_segment(messages[k].msg_hdr);
  }
  return r;
}

bool receive_queue_take_runs(int fd) {
  bool runs = false;
#ifdef UDP_GRO
  int on = 1;
  runs = setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
#endif
  std::lock_guard<std::mutex> hold(queues_lock());
  if (!runs) {
    queues().erase(fd);
    return false;
  }
  std::unique_ptr<Queue>& slot = queues()[fd];
  slot.reset(new Queue());
  slot->runs = true;
  return true;
}

bool receive_queue_takes_runs(int fd) {
  std::lock_guard<std::mutex> hold(queues_lock());
  Queue* q = queue_of(fd);
  return q && q->runs;
}

int receive_queue_take(int fd, void* buffer, int size, int* length, uint32_t* address, uint16_t* port) {
  std::lock_guard<std::mutex> hold(queues_lock());
  Queue* q = queue_of(fd);
  if (!q || q->count == 0) return 0;
  int k = q->next;
  // The next datagram of the slot: its whole message, or the next piece of a run.
  const int whole = q->length[k];
  int n = whole;
  if (whole >= 0 && q->segment[k] > 0 && whole - q->taken > q->segment[k]) n = q->segment[k];
  else if (whole >= 0) n = whole - q->taken;
  if (n >= 0 && n <= size) {
    memcpy(buffer, q->bytes.get() + (size_t)k * SLOT_BYTES + (size_t)q->taken, (size_t)n);
    *length = n;
  } else {
    *length = -1;
  }
  if (address) *address = q->address[k];
  if (port) *port = q->port[k];
  q->taken += n > 0 ? n : 0;
  if (whole < 0 || q->taken >= whole) {
    q->next++;
    q->count--;
    q->taken = 0;
  }
  return 1;
}

int receive_queue_fill(int fd) {
  std::lock_guard<std::mutex> hold(queues_lock());
  std::unique_ptr<Queue>& slot = queues()[fd];
  if (!slot) slot.reset(new Queue());
  Queue* q = slot.get();
  if (q->count > 0) return q->count;
  OsInDatagram list[SLOTS];
  for (int k = 0; k < SLOTS; k++)
    list[k] = OsInDatagram{q->bytes.get() + (size_t)k * SLOT_BYTES, (int)SLOT_BYTES, 0, 0, 0};
  int segments[SLOTS] = {};
  int r = receive_waiting(fd, list, SLOTS, q->runs ? segments : nullptr);
  if (r < 0) return -1;
  for (int k = 0; k < r; k++) {
    q->length[k] = list[k].length;
    q->segment[k] = segments[k];
    q->address[k] = list[k].address;
    q->port[k] = list[k].port;
  }
  q->next = 0;
  q->count = r;
  q->taken = 0;
  return r;
}

bool receive_queue_ready(int fd) {
  std::lock_guard<std::mutex> hold(queues_lock());
  Queue* q = queue_of(fd);
  return q && q->count > 0;
}

void receive_queue_forget(int fd) {
  std::lock_guard<std::mutex> hold(queues_lock());
  queues().erase(fd);
}
