// Datagrams taken from a socket in batches and handed out one at a time. A receive loop
// that waits, then takes one datagram, pays two system calls a datagram; a fast stream of
// small datagrams then spends more time entering the kernel than opening what arrived.
// One recvmmsg fills the socket's queue here instead, and the waits and receives that
// follow are answered from it while it lasts: the same datagrams, in the same order, each
// read whole into slots as large as any datagram, so the caller's buffer size is applied
// when it takes one, as the kernel would have.
//
// Where the kernel offers it, a socket also takes runs of equal datagrams from one sender
// as one message (UDP_GRO): a run that its sender handed over in one call (segment
// offload) then crosses the loopback device whole instead of being cut into datagrams
// first, and one system call takes a run instead of one datagram. The queue cuts such a
// message back into its datagrams, so a caller still takes one datagram at a time, each
// with its own length; every receive of a socket that takes runs goes through the queue.
#pragma once
#include <cstdint>

#include "os_net.h"

// The most datagrams one receive_waiting call takes.
constexpr int RECEIVE_BATCH_MAX = 64;

// One recvmmsg without blocking into the first min(count, RECEIVE_BATCH_MAX) buffers of
// `list`: how many messages came (0: none was waiting), or -1 on a socket error. A message
// longer than its buffer gets length -1. With `segments`, each message's datagram size
// goes there when it is a run of datagrams (0 for a single datagram).
int receive_waiting(int fd, OsInDatagram* list, int count, int* segments = nullptr);

// Asks the kernel to hand socket `fd` runs of datagrams as single messages, and starts its
// queue afresh: whether it now does (false: the socket receives one datagram a message).
bool receive_queue_take_runs(int fd);
// Whether socket `fd` takes runs (then every receive must go through the queue).
bool receive_queue_takes_runs(int fd);

// Takes the oldest queued datagram of socket `fd`: 1 with it copied into `buffer` and
// `*length` set (-1 when it does not fit `size`, as the kernel reports a cut datagram), 0
// when nothing is queued. `address` and `port` may be null.
int receive_queue_take(int fd, void* buffer, int size, int* length, uint32_t* address, uint16_t* port);
// Fills the socket's queue with what is waiting, without blocking: how many messages it
// holds now (0: nothing was waiting), or -1 on a socket error.
int receive_queue_fill(int fd);
// Whether datagrams of socket `fd` are queued.
bool receive_queue_ready(int fd);
// Forgets what is queued for `fd` (the socket is being closed: the number may come back).
void receive_queue_forget(int fd);
