// The send rate of one transfer, decided from what the client shows it received. Random
// loss is not congestion: the rate follows the delivery rate that echo round trips measure
// and backs off only when those round trips grow, which is what a queue filling at the
// bottleneck (the network's or the client's own socket) looks like. Every operation is a
// pure function of the record and its arguments, ticks included, so tests drive it in
// virtual time.
#pragma once
#include <cstdint>

struct RateLimits {
  double start = 32e6, min = 1e6, max = 400e6;  // bytes per second
};

enum RateMode : uint8_t { RATE_STARTUP = 0, RATE_CRUISE = 1 };

// Probing gains of the cruise, one per round: up a quarter, a little below, then steady.
constexpr int RATE_CYCLE = 4;

struct RateControl {
  double rate = 0;           // the pacing rate, bytes per second
  double bw = 0;             // the highest delivery rate of the recent rounds
  double bw_half = 0;        // the max filter's newer half
  double bw_prev_max = 0;    // and its older half
  double bw_before = 0;      // the delivery rate before the last queue, while remembered
  uint32_t bw_before_until = 0;
  int rounds_in_half = 0;
  uint8_t mode = RATE_STARTUP;
  uint8_t cycle = 0;
  uint8_t queued_rounds = 0;  // rounds in a row that showed a queue
  uint32_t min_rtt = 0;      // ms; 0 until the first sample
  uint32_t min_rtt_at = 0;
  uint32_t last_rtt = 0;     // the previous sample
  uint32_t srtt = 0;         // smoothed round trip, queueing included
  uint32_t reo_wnd = 2;      // ms a unit may come late without being taken for lost
  int clean_requests = 0;
  // The previous answered probe, for delivery samples between two.
  bool have_probe = false;
  uint32_t probe_sent = 0, probe_answered = 0;
  uint64_t probe_bytes = 0;
  // Loss as the requests show it, smoothed (for the log and metrics; the rate ignores it).
  double loss = 0;
  uint64_t samples = 0, queue_rounds = 0;
};

void rate_init(RateControl* r, const RateLimits& limits);

// An echo sent at `sent` was answered at `now`; `bytes_at_send` is what the transfer had
// sent when the echo left. Updates the round trip and the delivery estimate and sets the
// rate for the next round.
void rate_on_probe(RateControl* r, const RateLimits& limits, uint32_t now, uint32_t sent,
                   uint64_t bytes_at_send);

// A request judged `judged` units sent by us: `lost` of them missing, `spurious` earlier
// losses that had arrived after all (the path reorders: be slower to call a unit lost).
void rate_on_request(RateControl* r, const RateLimits& limits, int32_t judged, int32_t lost,
                     int32_t spurious);

// The client's own receive rate (a ping answer): what it demonstrably took in.
void rate_on_client_rate(RateControl* r, const RateLimits& limits, double client_rate);

// How old an unreported unit must be before a request that lacks it counts it as lost,
// and before a unit past the request window is sent again blind.
uint32_t rate_loss_age(const RateControl* r);
uint32_t rate_blind_age(const RateControl* r);
// How often to probe the round trip, and how long without any word from the client before
// the transfer stops sending.
uint32_t rate_probe_interval(const RateControl* r);
uint32_t rate_silence_limit(const RateControl* r);
