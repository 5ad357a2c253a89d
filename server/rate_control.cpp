// The send-rate controller: see rate_control.h.
//
// A round is one answered echo. Each gives a round trip and, paired with the answer before
// it, a delivery sample: the bytes sent between the two echoes over the longer of the time
// between their sends and the time between their answers. A path that passes what we send
// answers as fast as we asked, so random loss leaves the sample at the send rate; a queue
// stretches the answers, so the sample shows what the bottleneck passes. The rate is that
// estimate times a gain: doubling in the start-up, then a cycle that probes a quarter
// higher once every four rounds, and below the estimate while a queue shows.
#include "rate_control.h"

#include <algorithm>

namespace {

constexpr uint32_t QUEUE_MIN_MS = 4;           // less queueing than this is noise
constexpr uint32_t MIN_RTT_WINDOW_MS = 10000;  // a minimum older than this is taken afresh
constexpr uint32_t REMEMBER_MS = 2000;         // how long the rate before a queue is recalled
constexpr int FILTER_HALF_ROUNDS = 5;          // the max filter spans 5 to 10 rounds
constexpr double STARTUP_GAIN = 2.0;
constexpr double DRAIN_GAIN = 0.85;
constexpr double CYCLE_GAINS[RATE_CYCLE] = {1.25, 0.9, 1.0, 1.0};
constexpr uint32_t LOSS_AGE_UNKNOWN_MS = 250;  // before the first round trip is known
constexpr uint32_t REQUEST_INTERVAL_MS = 200;  // the client's requests
constexpr uint32_t BLIND_SLACK_MS = 20;
// Loss this high cannot be the random kind the path is expected to have: a bottleneck
// without a queue to show drops instead. Then the rate comes down as if a queue showed.
constexpr double LOSS_LIMIT = 0.35;

bool later(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }

uint32_t queue_threshold(const RateControl* r) { return std::max(QUEUE_MIN_MS, r->min_rtt / 4); }

// A windowed maximum in two halves of FILTER_HALF_ROUNDS rounds each: when the newer half
// is full, the older one drops out.
void note_delivery(RateControl* r, double d) {
  r->bw_half = std::max(r->bw_half, d);
  if (++r->rounds_in_half >= FILTER_HALF_ROUNDS) {
    r->rounds_in_half = 0;
    r->bw_prev_max = r->bw_half;
    r->bw_half = 0;
  }
  r->bw = std::max(r->bw_half, r->bw_prev_max);
}

void reset_delivery(RateControl* r, double d) {
  r->bw = r->bw_half = r->bw_prev_max = d;
  r->rounds_in_half = 0;
}

double clamp_rate(const RateLimits& limits, double v) { return std::min(limits.max, std::max(limits.min, v)); }

}  // namespace

void rate_init(RateControl* r, const RateLimits& limits) {
  *r = RateControl{};
  r->rate = clamp_rate(limits, limits.start);
}

void rate_on_probe(RateControl* r, const RateLimits& limits, uint32_t now, uint32_t sent,
                   uint64_t bytes_at_send) {
  uint32_t rtt = now - sent;
  r->samples++;
  if (r->samples == 1 || rtt < r->min_rtt || (uint32_t)(now - r->min_rtt_at) > MIN_RTT_WINDOW_MS) {
    r->min_rtt = rtt;
    r->min_rtt_at = now;
  }
  r->srtt = r->samples == 1 ? rtt : (7 * r->srtt + rtt) / 8;
  // A single late answer (reordering) is not a queue: the lower of the last two decides.
  uint32_t recent = r->samples == 1 ? rtt : std::min(rtt, r->last_rtt);
  r->last_rtt = rtt;
  uint32_t queue = recent - r->min_rtt;
  bool queued = queue > queue_threshold(r);

  double d = 0;
  if (r->have_probe && later(sent, r->probe_sent) && bytes_at_send >= r->probe_bytes) {
    uint32_t between_sends = sent - r->probe_sent, between_answers = now - r->probe_answered;
    // Answers held back far longer than they were spaced (the client stalled, or answers
    // were lost) say nothing of the rate.
    if (between_answers <= 2 * between_sends + 2 * r->srtt + 10)
      d = (double)(bytes_at_send - r->probe_bytes) * 1000.0 /
          (double)std::max<uint32_t>(1, std::max(between_sends, between_answers));
  }
  r->have_probe = true;
  r->probe_sent = sent;
  r->probe_answered = now;
  r->probe_bytes = bytes_at_send;

  if (!queued) {
    r->queued_rounds = 0;
    if (d > 0) note_delivery(r, d);
  } else {
    r->queued_rounds++;
    r->queue_rounds++;
  }

  if (r->mode == RATE_STARTUP) {
    if (!queued) {
      r->rate = clamp_rate(limits, std::max(limits.start, r->bw * STARTUP_GAIN));
      return;
    }
    r->mode = RATE_CRUISE;
    r->cycle = 0;
  }
  if (queued) {
    if (r->queued_rounds == 1) {
      r->bw_before = r->bw;
      r->bw_before_until = now + REMEMBER_MS;
    } else if (d > 0) {
      // A queue that lasts: the estimate is too high for the path as it is now.
      reset_delivery(r, d);
    }
    double basis = d > 0 ? std::min(d, r->bw > 0 ? r->bw : d) : r->bw;
    if (basis <= 0) basis = r->rate;
    r->rate = clamp_rate(limits, std::min(r->rate, basis) * DRAIN_GAIN);
    r->cycle = 0;
    return;
  }
  double gain = CYCLE_GAINS[r->cycle];
  r->cycle = (uint8_t)((r->cycle + 1) % RATE_CYCLE);
  double target = (r->bw > 0 ? r->bw : r->rate) * gain;
  if (gain > 1 && r->bw_before > target && later(r->bw_before_until, now)) {
    // The first probe after a queue has cleared goes straight back toward the rate that
    // worked before it (a stall, not a slower path); if the path is slower now, the queue
    // this probe builds says so and the memory is gone.
    target = std::min(r->bw_before, 2 * std::max(r->bw, 1.0));
    r->bw_before = 0;
  }
  r->rate = clamp_rate(limits, target);
}

void rate_on_request(RateControl* r, const RateLimits& limits, int32_t judged, int32_t lost,
                     int32_t spurious) {
  if (judged > 0) r->loss = 0.9 * r->loss + 0.1 * (double)lost / (double)judged;
  uint32_t floor = std::max<uint32_t>(2, r->min_rtt / 4);
  if (spurious > 0) {
    r->reo_wnd = std::min(std::max(2 * r->reo_wnd, 4u), std::max<uint32_t>(r->srtt, 20));
    r->clean_requests = 0;
  } else if (++r->clean_requests >= 16) {
    r->reo_wnd = std::max(floor, r->reo_wnd * 3 / 4);
    r->clean_requests = 0;
  }
  if (r->reo_wnd < floor) r->reo_wnd = floor;
  if (r->loss > LOSS_LIMIT) {
    r->rate = clamp_rate(limits, r->rate * DRAIN_GAIN);
    reset_delivery(r, std::min(r->bw, r->rate));
    r->loss = LOSS_LIMIT * 0.8;  // one cut per episode of such loss, then watch again
    r->mode = RATE_CRUISE;
    r->cycle = 1;
  }
}

void rate_on_client_rate(RateControl* r, const RateLimits& limits, double client_rate) {
  // The client took this in over its last second or two: the path carries at least that.
  if (client_rate > r->bw && r->queued_rounds == 0) {
    note_delivery(r, client_rate);
    r->rate = clamp_rate(limits, std::max(r->rate, client_rate));
  }
}

uint32_t rate_loss_age(const RateControl* r) {
  if (r->samples == 0) return LOSS_AGE_UNKNOWN_MS;
  return std::max(r->srtt, r->last_rtt) + r->reo_wnd + 2;
}

uint32_t rate_blind_age(const RateControl* r) { return rate_loss_age(r) + REQUEST_INTERVAL_MS + BLIND_SLACK_MS; }

uint32_t rate_probe_interval(const RateControl* r) { return std::min<uint32_t>(250, std::max<uint32_t>(10, r->srtt)); }

uint32_t rate_silence_limit(const RateControl* r) { return 4 * rate_probe_interval(r) + 2 * r->srtt + 100; }
