// The send-rate controller: see rate_control.h.
//
// Echoes go out every half round trip. Each answer gives a round trip and, paired with the
// answer before it, a delivery sample: the bytes sent between the two echoes over the
// longer of the time between their sends and the time between their answers. A path that
// passes what we send answers as fast as we asked, so random loss leaves the sample at the
// send rate; a queue stretches the answers, so the sample shows what the bottleneck
// passes. Samples gather into rounds of one round trip; only rounds that met no queue feed
// the estimate (behind a full queue the answers come as evenly as ever while what does not
// fit is dropped, and the bytes sent would overstate what arrived). The rate is the
// estimate times a gain: doubling in the start-up, then a cycle of eight rounds that
// probes a quarter higher once and drains a quarter lower right after. A queue that
// stands for rounds at the estimate brings the estimate down.
#include "rate_control.h"

#include <algorithm>
#include <cmath>

#include "block_job.h"

namespace {

constexpr uint32_t QUEUE_MIN_MS = 2;           // less queueing than this is noise
constexpr uint32_t MIN_RTT_WINDOW_MS = 10000;  // a minimum older than this is taken afresh
constexpr uint32_t REMEMBER_MS = 2000;         // how long the estimate before a queue is recalled
constexpr int FILTER_HALF_ROUNDS = 5;          // the max filter spans 5 to 10 rounds
constexpr int STANDING_ROUNDS = 2;             // a queue this many rounds long is no probe's
constexpr double STARTUP_GAIN = 2.0;
constexpr double STARTUP_GROWTH = 1.25;  // a round that finds less than this more is flat
constexpr int STARTUP_FLAT_ROUNDS = 3;
constexpr double SHRINK_GAIN = 0.9;
constexpr double CYCLE_GAINS[RATE_CYCLE] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr uint32_t LOSS_AGE_UNKNOWN_MS = 250;  // before the first round trip is known
constexpr uint32_t REQUEST_INTERVAL_MS = 200;  // the client's requests
constexpr uint32_t BLIND_SLACK_MS = 20;
// What a busy machine adds to an answer now and then (the client or the server waiting
// for a processor): on a path of a millisecond, room for only a round trip and a probe
// interval would stop the stream at every late answer. Longer paths have that room anyway.
constexpr uint32_t ANSWER_JITTER_MS = 12;
// A request must judge this many units sent once for its share of losses to count.
constexpr int32_t LOSS_SAMPLE_MIN = 64;
// Copies past the window: at most this many of a unit; a unit's share of a sealed block.
constexpr int BLIND_COPIES_MAX = 6;
constexpr double SEALED_UNIT_BYTES = (double)SEALED_BLOCK_BYTES / UNITS_PER_BLOCK;
// The client's request describes the 256 blocks of 8 units from its prefix on.
constexpr int32_t REQUEST_WINDOW_UNITS = 2048;
// What a copy's bytes weigh, in times their sending time (see rate_blind_copies).
constexpr double COPY_BYTES_WEIGHT = 3.0;
// Units declared lost go twice from this loss on.
constexpr double TWICE_LOSS = 0.04;
// Loss this high cannot be the random kind the path is expected to have: a bottleneck
// without a queue to show drops instead. Then the rate comes down as if a queue stood.
constexpr double LOSS_LIMIT = 0.35;

bool later(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }

uint32_t queue_threshold(const RateControl* r) { return std::max(QUEUE_MIN_MS, r->min_rtt / 8); }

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
  r->last_rtt = rtt;

  double d = 0;
  bool app_limited = true;
  if (r->have_probe && later(sent, r->probe_sent) && bytes_at_send >= r->probe_bytes) {
    uint32_t between_sends = sent - r->probe_sent, between_answers = now - r->probe_answered;
    double bytes = (double)(bytes_at_send - r->probe_bytes);
    // Answers held back far longer than they were spaced (the client stalled, or answers
    // were lost) say nothing of the rate.
    if (between_answers <= 2 * between_sends + 2 * r->srtt + 10) {
      d = bytes * 1000.0 / (double)std::max<uint32_t>(1, std::max(between_sends, between_answers));
      app_limited = bytes < 0.5 * r->rate * (double)between_sends / 1000.0;
    }
  }
  r->have_probe = true;
  r->probe_sent = sent;
  r->probe_answered = now;
  r->probe_bytes = bytes_at_send;

  if (!r->round_open) {
    r->round_open = true;
    r->round_start = now;
    r->round_rtt = r->round_rtt_max = rtt;
    r->round_delivery = d;
    r->round_app_limited = app_limited;
  } else {
    r->round_rtt = std::min(r->round_rtt, rtt);
    r->round_rtt_max = std::max(r->round_rtt_max, rtt);
    r->round_delivery = std::max(r->round_delivery, d);
    r->round_app_limited = r->round_app_limited && app_limited;
  }
  if ((uint32_t)(now - r->round_start) < std::max<uint32_t>(r->srtt, 2) && r->samples > 1) return;
  r->round_open = false;

  uint32_t threshold = queue_threshold(r);
  uint32_t standing = r->round_rtt - std::min(r->round_rtt, r->min_rtt);
  uint32_t peak = r->round_rtt_max - std::min(r->round_rtt_max, r->min_rtt);
  d = r->round_delivery;
  // A round that sent less than the rate allowed says the path carries at least what it
  // delivered, nothing about more: it may raise the estimate, never lower the rate. Before
  // there is an estimate, the start-up's rate stands for one (it is the estimate times the
  // start-up's gain): a small file handed a fast path's rate sends too little in a round to
  // show that rate, and noting what it did send would cut the rate to a fraction of it.
  double known = r->bw > 0 ? r->bw : r->rate / STARTUP_GAIN;
  if (peak <= threshold && d > 0 && (!r->round_app_limited || d > known)) note_delivery(r, d);
  r->queued_rounds = standing > threshold ? (uint8_t)std::min(255, r->queued_rounds + 1) : 0;
  if (r->queued_rounds) {
    r->queue_rounds++;
    r->given = 0;  // the path is slower than the rate handed on: the next file starts from what it shows
  }

  if (r->mode == RATE_STARTUP) {
    // One late answer is as often the client's scheduling as a queue: the start-up ends
    // when a queue stands through a whole round, or when rounds that sent all the rate
    // allowed stop finding more.
    if (!r->round_app_limited && peak <= threshold && r->bw > 0) {
      if (r->bw >= STARTUP_GROWTH * r->startup_best) {
        r->startup_best = r->bw;
        r->startup_flat = 0;
      } else {
        r->startup_flat++;
      }
    }
    if (standing <= threshold && r->startup_flat < STARTUP_FLAT_ROUNDS) {
      if (r->bw > 0) r->rate = clamp_rate(limits, std::max(limits.start, r->bw * STARTUP_GAIN));
      return;
    }
    // A queue that stands, or a rate that stopped growing: the start-up has found the path.
    r->mode = RATE_CRUISE;
    if (r->bw <= 0) reset_delivery(r, d > 0 ? d * SHRINK_GAIN : r->rate * 0.5);
    r->cycle = 1;  // drain what the start-up queued
  }
  if (r->queued_rounds == 1) {
    r->bw_before = r->bw;
    r->bw_before_until = now + REMEMBER_MS;
  }
  double drain = 1;
  if (r->queued_rounds >= STANDING_ROUNDS) {
    // A queue that stands at the estimate: the path is slower than that now. What the
    // answers' spacing shows comes close to the bottleneck's rate; below it the queue
    // drains, the faster the longer it is.
    reset_delivery(r, d > 0 ? std::min(r->bw * SHRINK_GAIN, d) : r->bw * SHRINK_GAIN);
    drain = std::max(0.5, 1.0 - (double)standing / (double)std::max<uint32_t>(r->srtt, 1));
  }
  double base = r->bw > 0 ? r->bw : r->rate;
  double gain = r->queued_rounds >= STANDING_ROUNDS ? std::min(CYCLE_GAINS[r->cycle], drain) : CYCLE_GAINS[r->cycle];
  double target = base * gain;
  if (gain > 1 && r->queued_rounds == 0 && r->bw_before > target && later(r->bw_before_until, now)) {
    // The first probe after a queue has cleared goes straight back toward the rate that
    // worked before it (a stall, not a slower path); if the path is slower now, the queue
    // this probe builds says so and the memory is gone.
    target = std::min(r->bw_before, 2 * base);
    r->bw_before = 0;
  }
  r->cycle = (uint8_t)((r->cycle + 1) % RATE_CYCLE);
  r->rate = clamp_rate(limits, target);
}

void rate_on_request(RateControl* r, const RateLimits& limits, int32_t judged, int32_t lost,
                     int32_t judged_once, int32_t lost_once, int32_t spurious) {
  if (judged > 0) r->loss = 0.9 * r->loss + 0.1 * (double)lost / (double)judged;
  if (judged_once >= LOSS_SAMPLE_MIN) {
    r->loss_samples[r->loss_count % RATE_LOSS_SAMPLES] = (float)lost_once / (float)judged_once;
    r->loss_count++;
  }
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
    r->rate = clamp_rate(limits, r->rate * SHRINK_GAIN);
    reset_delivery(r, std::min(r->bw > 0 ? r->bw : r->rate, r->rate));
    r->loss = LOSS_LIMIT * 0.8;  // one cut per episode of such loss, then watch again
    r->given = 0;
    r->mode = RATE_CRUISE;
    r->cycle = 1;
  }
}

void rate_on_client_rate(RateControl* r, const RateLimits& limits, double client_rate) {
  // The client took this in over its last second or two: the path carries at least that.
  if (client_rate > r->bw && r->queued_rounds == 0 && r->mode == RATE_CRUISE) {
    note_delivery(r, client_rate);
    r->rate = clamp_rate(limits, std::max(r->rate, client_rate));
  }
}

uint32_t rate_loss_age(const RateControl* r) {
  if (r->samples == 0) return LOSS_AGE_UNKNOWN_MS;
  return std::max(r->srtt, r->last_rtt) + r->reo_wnd + 2;
}

uint32_t rate_blind_age(const RateControl* r) { return rate_loss_age(r) + REQUEST_INTERVAL_MS + BLIND_SLACK_MS; }

uint32_t rate_probe_interval(const RateControl* r) {
  if (r->samples == 0) return 25;
  return std::min<uint32_t>(100, std::max<uint32_t>(5, r->srtt / 2));
}

uint32_t rate_silence_limit(const RateControl* r) { return 4 * rate_probe_interval(r) + 2 * r->srtt + 30; }

uint64_t rate_inflight_cap(const RateControl* r) {
  // Before the first answer nobody knows the path: a quarter MiB, a small file's worth.
  if (r->samples == 0) return 256 * 1024;
  double basis = std::max(r->bw, r->rate * 0.5);
  double seconds = (double)std::max(std::max<uint32_t>(r->srtt, 1) + rate_probe_interval(r), ANSWER_JITTER_MS) / 1000.0;
  return (uint64_t)(1.5 * basis * seconds) + 64 * 1024;
}

double rate_path_loss(const RateControl* r) {
  int n = std::min(r->loss_count, RATE_LOSS_SAMPLES);
  if (n == 0) return 0;
  // Nine numbers at most: sorted by insertion.
  float sorted[RATE_LOSS_SAMPLES];
  for (int i = 0; i < n; i++) {
    int j = i;
    for (; j > 0 && sorted[j - 1] > r->loss_samples[i]; j--) sorted[j] = sorted[j - 1];
    sorted[j] = r->loss_samples[i];
  }
  return sorted[n / 2];
}

int rate_blind_copies(const RateControl* r, int32_t blind_units) {
  double p = rate_path_loss(r);
  if (p <= 0 || blind_units <= 0) return 1;
  // A datagram is lost whole, so what stops the client's prefix is a lost block, not a lost
  // unit: the holes are counted in blocks. The client reports one window a request, and
  // every hole in one window is mended by the same request, so what costs time is each
  // window still holding a hole when the prefix gets there: a request interval and a
  // round trip apiece. The prefix walks on while the copies go out (nearest the window
  // first), so the time is the longer of the two, not their sum.
  double blocks = std::max(1.0, (double)blind_units / UNITS_PER_BLOCK);
  double windows = std::max(1.0, (double)blind_units / REQUEST_WINDOW_UNITS);
  double blocks_a_window = std::min(blocks, (double)REQUEST_WINDOW_UNITS / UNITS_PER_BLOCK);
  double hole_seconds = (double)(REQUEST_INTERVAL_MS + r->srtt) / 1000.0;
  double send_seconds = (double)blind_units * SEALED_UNIT_BYTES / std::max(r->bw > 0 ? r->bw : r->rate, 1.0);
  int best = 1;
  double best_cost = 0, missing = p;  // the chance that every copy of a block is lost
  for (int copies = 1; copies <= BLIND_COPIES_MAX; copies++) {
    double stalled = windows * (1.0 - std::pow(1.0 - missing, blocks_a_window));
    // Each further copy's bytes also count beyond their time: they are what a metered link
    // bills and what crowds out the client's own traffic, and most of them replace nothing
    // (a copy replaces a loss only with the path's loss).
    double cost = std::max(copies * send_seconds, stalled * hole_seconds) +
                  (copies - 1) * send_seconds * (COPY_BYTES_WEIGHT - 1);
    if (copies == 1 || cost < best_cost) {
      best = copies;
      best_cost = cost;
    }
    missing *= p;
  }
  return best;
}

int rate_lost_copies(const RateControl* r) { return rate_path_loss(r) >= TWICE_LOSS ? 2 : 1; }

void rate_carry_path(RateControl* to, const RateControl* from, const RateLimits& limits, bool recent) {
  std::copy(from->loss_samples, from->loss_samples + RATE_LOSS_SAMPLES, to->loss_samples);
  to->loss_count = std::min(from->loss_count, RATE_LOSS_SAMPLES);
  if (!recent) return;
  // A file that follows at once starts near what the last one delivered, not at the start
  // rate (a small file would end before its start-up got anywhere); it is a delivery rate
  // that met no queue, not a rate that loss has cut. A small file measures little of the
  // path (its rounds send less than the rate allows, however fast the path), so it hands
  // on at least the rate it was given itself: a run of small files keeps the rate the film
  // before them found, instead of a fraction of it file after file. Only a queue or loss
  // beyond any random kind, which clear what was given, lets the rate handed on fall.
  double measured = from->bw > 0 ? 0.8 * from->bw : from->rate;
  to->rate = clamp_rate(limits, std::max(limits.start, std::max(measured, from->given)));
  to->given = to->rate;
}

bool rate_path_queued(const RateControl* r) { return r->queued_rounds > 0; }
