// One UDP socket over IPv4, name lookup and waiting for readability, behind a seam that
// tests replace with an in-process network. Addresses and ports are in network byte order
// unless a name says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t OsSocket;
constexpr OsSocket OS_NO_SOCKET = -1;

// One datagram of a batch going out, and one slot of a batch coming in (`length` is what
// arrived, -1 for a datagram that did not fit `size`).
struct OsOutDatagram {
  const void* data;
  int length;
  uint32_t address;
  uint16_t port;
};
struct OsInDatagram {
  void* data;
  int size;
  int length;
  uint32_t address;
  uint16_t port;
};

struct OsNet {
  int (*start)(void* self);                                    // 0, -2032, -2037
  OsSocket (*udp_socket)(void* self);
  int (*set_options)(void* self, OsSocket s, int reuse, int recv_buffer, int send_buffer);
  int (*bind)(void* self, OsSocket s, uint32_t address, uint16_t port);  // 0 / -1
  int (*send_to)(void* self, OsSocket s, const void* buffer, int length,
                 uint32_t address, uint16_t port);              // bytes / -1
  int (*receive_from)(void* self, OsSocket s, void* buffer, int size,
                      uint32_t* address, uint16_t* port);       // bytes / -1
  int (*wait_readable)(void* self, OsSocket s, uint32_t ms);   // >0, 0, -1
  int (*close)(void* self, OsSocket s);
  uint32_t (*parse_dotted)(void* self, const char* text);      // all-ones when not dotted
  int (*lookup)(void* self, const char* name, uint32_t* address);  // 0 / -1
  void* self;
  // Optional (nullptr: os_send_batch and os_receive_batch go one datagram at a time).
  // Sends in order; with `segment_offload` runs of equal-sized datagrams to one address may
  // go to the system in one call. Returns how many went out (the rest may be retried), -1.
  int (*send_batch)(void* self, OsSocket s, const OsOutDatagram* list, int count,
                    int segment_offload);
  // Takes what is waiting, without blocking, into up to `count` slots: how many, 0, -1.
  int (*receive_batch)(void* self, OsSocket s, OsInDatagram* list, int count);
};

// A wait of `ms` milliseconds in the form a select() timeout takes: whole seconds and the
// rest in microseconds (1500 ms is 1 s and 500000 us).
struct OsWaitTime {
  long seconds;
  long microseconds;
};
inline OsWaitTime os_wait_time(uint32_t ms) {
  return OsWaitTime{(long)(ms / 1000), (long)(ms % 1000) * 1000};
}

// nullptr restores the system's sockets.
void os_net_install(const OsNet* net);

// A batch through `net`, by its own batch call when it has one, else datagram by
// datagram (receiving then stops at the first wait that finds nothing).
int os_send_batch(const OsNet* net, OsSocket s, const OsOutDatagram* list, int count,
                  int segment_offload);
int os_receive_batch(const OsNet* net, OsSocket s, OsInDatagram* list, int count);
// The system's own sockets, supplied by the backend.
const OsNet* os_system_net();
const OsNet* os_net();
