// An imperfect link, as a pure function of time: one-way delay and jitter, a rate limit
// with a queue that drops at its tail, random and burst loss, reordering, stalls, and rate
// changes at given times. The in-process network applies it in virtual time and the UDP
// relay (zelk-relay) in real time, so tests and benchmarks see the same link.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct LinkStall {
  uint64_t at_ms, for_ms;  // from the link's start
};
struct LinkRateChange {
  uint64_t at_ms;
  double rate;  // bytes per second from then on; 0 for no limit
};

struct LinkConfig {
  uint32_t delay_ms = 0;       // one way
  uint32_t jitter_ms = 0;      // extra delay drawn from 0..jitter for each datagram, order kept
  double rate = 0;             // bytes per second; 0: no limit
  uint64_t queue_bytes = 0;    // what waits for the rate limit (or a stall) at most; 0: no limit
  double loss = 0;             // chance of each datagram being lost, 0..1
  double burst_start = 0;      // chance that a datagram begins a burst of losses
  double burst_stay = 0;       // chance that the datagram after a lost one of a burst is lost too
  double reorder = 0;          // chance of a datagram being held back...
  uint32_t reorder_ms = 0;     // ...by this long, so that later ones overtake it
  std::vector<LinkStall> stalls;
  std::vector<LinkRateChange> rate_changes;
  uint64_t stall_after_bytes = 0;  // a stall of stall_after_ms begins once this much has passed
  uint64_t stall_after_ms = 0;
  uint64_t seed = 1;
};

struct LinkCounts {
  uint64_t datagrams = 0, bytes = 0;
  uint64_t lost_random = 0, lost_burst = 0, lost_queue = 0, reordered = 0;
};

struct LinkModel {
  LinkConfig config;
  LinkCounts counts;
  uint64_t rng = 1;
  bool in_burst = false;
  uint64_t start_us = 0;
  bool started = false;
  uint64_t busy_until_us = 0;      // when the rate stage has sent what it holds
  uint64_t last_delivery_us = 0;   // deliveries keep their order (but for reordering)
  std::deque<std::pair<uint64_t, uint32_t>> waiting;  // (leaves the queue at, bytes)
  uint64_t waiting_bytes = 0;
  bool stalled_after = false;
};

void link_init(LinkModel* link, const LinkConfig& config);

// A datagram of `bytes` enters the link at `now_us` (any clock in microseconds): returns
// the time it comes out at the far end, or -1 when it is lost.
int64_t link_admit(LinkModel* link, uint64_t now_us, uint32_t bytes);

// Reads "delay=20,jitter=5,rate=40,queue=256,loss=1,burst=0.5:60,reorder=10:30,stall=1500:100,
// stall-after=50:100,rate-at=2000:20,seed=3" (milliseconds, MB/s, KiB, percent, MB for
// stall-after; several stall= and rate-at= allowed). 0, or -1 with the reason in `error`.
int link_parse(const std::string& text, LinkConfig* config, std::string* error);
