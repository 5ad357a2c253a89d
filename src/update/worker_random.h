// The worker's two sources of chance: a small seeded generator for choices that need no
// secrecy (the local port, the first entry server, the order of update servers), and the
// strong source for key material.
#pragma once
#include <cstddef>
#include <cstdint>

// Linear congruential generator: state = state * 214013 + 2531011 (mod 2^32); the output
// is bits 16 to 30 of the new state, 0 to 32767. It belongs to the worker thread alone.
void worker_random_seed(uint32_t seed);
int worker_random();
// The same, in the form open_udp_socket takes.
int worker_random_source(void* unused);

// n bytes from the cryptographically strong source (OpenSSL, else the system's). 0 / -1.
int fill_random(void* buffer, size_t n);
