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

// The cruise's gains, one per round: a quarter up to probe for more, a quarter down to
// drain what the probe queued, then steady.
constexpr int RATE_CYCLE = 8;
constexpr int RATE_LOSS_SAMPLES = 9;

struct RateControl {
  double rate = 0;            // the pacing rate, bytes per second
  double bw = 0;              // the highest delivery rate of the recent rounds (0: unknown)
  double bw_half = 0;         // the max filter's newer half
  double bw_prev_max = 0;     // and its older half
  int rounds_in_half = 0;
  double bw_before = 0;       // the estimate before the last queue, while remembered
  uint32_t bw_before_until = 0;
  uint8_t mode = RATE_STARTUP;
  uint8_t cycle = 0;
  uint8_t queued_rounds = 0;  // rounds in a row that showed a standing queue
  uint8_t startup_flat = 0;   // start-up rounds in a row that found no more
  double startup_best = 0;    // the estimate when the start-up last found more
  // The rate the client's last transfer handed this one, passed on in turn until a queue or
  // loss beyond any random kind shows the path slower (then 0).
  double given = 0;
  // The round being gathered: decisions are made once a round trip.
  bool round_open = false;
  uint32_t round_start = 0;
  uint32_t round_rtt = 0, round_rtt_max = 0;
  double round_delivery = 0;
  bool round_app_limited = true;  // every sample of the round sent less than the rate allowed
  // Round trips, in ms.
  uint32_t min_rtt = 0, min_rtt_at = 0;
  uint32_t last_rtt = 0;      // the latest sample
  uint32_t srtt = 0;          // smoothed, queueing included
  uint32_t reo_wnd = 2;       // how late a unit may come without being taken for lost
  int clean_requests = 0;
  // The previous answered probe, for delivery samples between two.
  bool have_probe = false;
  uint32_t probe_sent = 0, probe_answered = 0;
  uint64_t probe_bytes = 0;
  // Loss as the requests show it, smoothed (for the log, the metrics and the last resort
  // against a bottleneck without a queue).
  double loss = 0;
  // The path's loss per copy: the median of the latest requests' shares of units sent once
  // that went missing. A burst (a client that stalled) moves one request, not the median.
  float loss_samples[RATE_LOSS_SAMPLES] = {};
  int loss_count = 0;
  uint64_t samples = 0, queue_rounds = 0;
};

void rate_init(RateControl* r, const RateLimits& limits);

// An echo sent at `sent` was answered at `now`; `bytes_at_send` is what the transfer had
// sent when the echo left. Updates the round trip and the delivery estimate and sets the
// rate for the next round.
void rate_on_probe(RateControl* r, const RateLimits& limits, uint32_t now, uint32_t sent,
                   uint64_t bytes_at_send);

// A request judged `judged` units sent by us: `lost` of them missing; `judged_once` and
// `lost_once` the same for units sent only once; `spurious` earlier losses that had
// arrived after all (the path reorders: be slower to call a unit lost).
void rate_on_request(RateControl* r, const RateLimits& limits, int32_t judged, int32_t lost,
                     int32_t judged_once, int32_t lost_once, int32_t spurious);
// The path's loss per copy as the requests have shown it (0 before any).
double rate_path_loss(const RateControl* r);
// How many copies each unit past the request window should get, `blind_units` of them
// waiting there: more copies cost sending time, fewer leave units missing that the client
// can report only one window a request; the count that costs least in all.
int rate_blind_copies(const RateControl* r, int32_t blind_units);
// How many times a unit declared lost is sent again (twice on a very lossy path).
int rate_lost_copies(const RateControl* r);
// Whether the latest round met a standing queue (copies sent blind would only add to it).
bool rate_path_queued(const RateControl* r);
// What `from` (the client's last transfer) learnt of the path, as the start of `to`: its
// loss estimate, and when it ended just now (`recent`), a start rate: its delivery rate, or
// the rate it was given itself while no queue has shown the path slower since.
void rate_carry_path(RateControl* to, const RateControl* from, const RateLimits& limits, bool recent);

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
// How many bytes may be on their way (sent since the last answered echo was sent): about
// one and a half round trips at the delivery rate, so that even a rate that overshoots
// fills a queue by no more than half a round trip's worth before the answers say so.
uint64_t rate_inflight_cap(const RateControl* r);
