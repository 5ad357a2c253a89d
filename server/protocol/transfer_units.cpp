// The unit tracker of a transfer: see transfer_units.h.
#include "transfer_units.h"

#include <algorithm>

namespace {

int32_t slot(const UnitTracker* t, int32_t u) { return u & (t->capacity - 1); }
int32_t group_of(const UnitTracker* t, int32_t u) { return (u - t->group_origin) / TRACK_GROUP_UNITS; }
// The ring's span touches at most capacity / 7 + 2 groups, one slot each, so a group's send
// time never also stands for units of another group still tracked.
int32_t group_slots(int32_t capacity) { return capacity / TRACK_GROUP_UNITS + 2; }
int32_t group_slot(const UnitTracker* t, int32_t u) { return group_of(t, u) % (int32_t)t->sent_at.size(); }
int32_t ring_end(const UnitTracker* t) { return t->base + t->capacity; }

// Ring slots of units from `known` up to `end` start out as never sent. Their group's send
// time is left as it is: a unit's age is only read once it was sent, and that send wrote it.
void extend_known(UnitTracker* t, int32_t end) {
  end = std::min({end, t->units, ring_end(t)});
  for (; t->known < end; t->known++) t->flags[slot(t, t->known)] = 0;
}

bool sent_by_us(const UnitTracker* t, int32_t u) { return u < t->frontier; }

uint32_t age_of(const UnitTracker* t, int32_t u, uint32_t now) {
  return (uint16_t)((uint16_t)now - t->sent_at[group_slot(t, u)]);
}

int sends_of(uint8_t f) { return f >> UNIT_SENDS_SHIFT; }

constexpr uint8_t FLAG_BITS = (1 << UNIT_SENDS_SHIFT) - 1;

void mark_sent(UnitTracker* t, int32_t first, int32_t count, uint32_t now, uint8_t clear, uint8_t set) {
  for (int32_t u = first; u < first + count; u++) {
    uint8_t& f = t->flags[slot(t, u)];
    int sends = std::min(UNIT_SENDS_MAX, sends_of(f) + 1);
    f = (uint8_t)((((f & ~clear) | set) & FLAG_BITS) | (sends << UNIT_SENDS_SHIFT));
    t->sent_at[group_slot(t, u)] = (uint16_t)now;
  }
}

}  // namespace

void tracker_reset(UnitTracker* t, int32_t units) {
  int32_t want = 1;
  while (want < units && want < TRACK_UNITS_MAX) want <<= 1;
  if (t->capacity < want || (size_t)t->capacity > t->flags.size()) {
    t->sent_at.assign((size_t)group_slots(want), 0);
    t->flags.assign((size_t)want, 0);
    t->capacity = want;
  }
  t->units = units;
  t->base = t->frontier = t->known = t->window_end = t->blind_cursor = 0;
  t->group_origin = 0;
  t->lost.clear();
}

RequestVerdict tracker_apply_request(UnitTracker* t, uint32_t now, int32_t prefix,
                                     const uint8_t* bitmap, int n, uint32_t loss_age,
                                     uint32_t min_rtt, int lost_copies) {
  RequestVerdict v;
  prefix = std::min(prefix, t->units);
  if (prefix > t->base) {
    // Units below the prefix are held: count those we had not known of.
    int32_t seen_end = std::min(prefix, t->known);
    for (int32_t u = t->base; u < seen_end; u++) {
      uint8_t f = t->flags[slot(t, u)];
      if (f & UNIT_ACKED) continue;
      v.acked++;
      if (sent_by_us(t, u)) {
        v.judged++;
        v.judged_once += sends_of(f) == 1;
      }
    }
    if (prefix > seen_end) v.acked += prefix - seen_end;
    // Past everything the stream sent: nothing tracked was sent, the stream begins anew.
    if (prefix >= t->frontier) t->group_origin = prefix;
    t->base = prefix;
    t->known = std::max(t->known, prefix);
    t->frontier = std::max(t->frontier, prefix);
  }
  int32_t end = std::min(prefix + n * 8, t->units);
  extend_known(t, end);
  end = std::min(end, t->known);
  for (int32_t u = prefix; u < end; u++) {
    int i = (u - prefix) / 8, bit = (u - prefix) % 8;
    uint8_t& f = t->flags[slot(t, u)];
    if (bitmap[i] & (1u << bit)) {
      if (f & UNIT_ACKED) continue;
      v.acked++;
      if (sent_by_us(t, u)) {
        v.judged++;
        v.judged_once += sends_of(f) == 1;
        // An answer sooner than a round trip after the resend was the first copy's. (A
        // neighbour's later send can make a resend look that young too: rare, and it only
        // widens the reordering allowance for a while.)
        if ((f & UNIT_RESENT) && age_of(t, u, now) < min_rtt) v.spurious++;
      }
      f = (uint8_t)((f & ~FLAG_BITS) | (f & UNIT_RUN) | UNIT_ACKED);
    } else if (sent_by_us(t, u) && !(f & (UNIT_ACKED | UNIT_LOST)) &&
               age_of(t, u, now) >= std::min<uint32_t>(loss_age, UINT16_MAX)) {
      if (sends_of(f) == 1) {
        v.judged_once++;
        v.lost_once++;
      }
      f |= UNIT_LOST | (lost_copies > 1 ? UNIT_EXTRA : 0);
      t->lost.push_back(u);
      v.lost++;
      v.judged++;
    }
  }
  t->window_end = std::max(end, prefix);
  t->blind_cursor = t->window_end;
  t->blind_pass = now;
  return v;
}

RunKind tracker_next_run(UnitTracker* t, uint32_t now, int32_t max_units, int32_t new_limit,
                         int copies, uint32_t repeat_gap, int32_t* first, int32_t* count) {
  // Units declared lost, first come first served; one that wants a second copy goes to the
  // back of the queue for it, so the two are apart in time.
  while (!t->lost.empty()) {
    int32_t u = t->lost.front();
    t->lost.pop_front();
    uint8_t f = t->flags[slot(t, u)];
    if (u < t->base || !(f & UNIT_LOST)) continue;
    int32_t c = 1;
    uint8_t extra = f & UNIT_EXTRA;
    while (c < max_units && u + c < t->frontier) {
      uint8_t g = t->flags[slot(t, u + c)];
      if (!(g & UNIT_LOST) || (g & UNIT_EXTRA) != extra) break;
      c++;
    }
    if (extra) {
      mark_sent(t, u, c, now, UNIT_EXTRA, UNIT_RESENT);
      t->lost.push_back(u);
    } else {
      mark_sent(t, u, c, now, UNIT_LOST, UNIT_RESENT);
    }
    *first = u;
    *count = c;
    return RUN_LOST;
  }
  // The stream's frontier, within the ring and the caller's limit.
  int32_t limit = std::min({new_limit, t->units, ring_end(t)});
  extend_known(t, limit);
  while (t->frontier < limit && (t->flags[slot(t, t->frontier)] & UNIT_ACKED)) t->frontier++;
  if (t->frontier < limit) {
    int32_t u = t->frontier, c = 1;
    while (c < max_units && u + c < limit && !(t->flags[slot(t, u + c)] & UNIT_ACKED)) c++;
    mark_sent(t, u, c, now, 0, 0);
    t->flags[slot(t, u)] |= UNIT_RUN;
    t->frontier = u + c;
    *first = u;
    *count = c;
    return RUN_NEW;
  }
  // Past the last window the client cannot say what it lacks until its prefix gets there,
  // one window a request; on a lossy path each unit there goes out a few times, so that
  // the prefix is seldom held by a loss nobody could report yet.
  if (copies <= 1) return RUN_NONE;
  auto eligible = [&](int32_t v) {
    uint8_t f = t->flags[slot(t, v)];
    return (f & UNIT_RUN) && !(f & (UNIT_ACKED | UNIT_LOST)) && sends_of(f) < copies &&
           age_of(t, v, now) >= std::min<uint32_t>(repeat_gap, UINT16_MAX);
  };
  int32_t u = std::max(t->blind_cursor, t->window_end);
  if (u >= t->frontier && (uint32_t)(now - t->blind_pass) >= repeat_gap) {
    // Another pass from the window's end, at most once a gap (each is a scan).
    u = t->window_end;
    t->blind_pass = now;
  }
  while (u < t->frontier && !eligible(u)) u++;
  t->blind_cursor = u;
  if (u >= t->frontier) return RUN_NONE;
  // The block as it first went: up to the next block's first unit.
  int32_t c = 1;
  while (c < max_units && u + c < t->frontier && !(t->flags[slot(t, u + c)] & (UNIT_RUN | UNIT_ACKED | UNIT_LOST))) c++;
  mark_sent(t, u, c, now, 0, 0);
  t->blind_cursor = u + c;
  *first = u;
  *count = c;
  return RUN_BLIND;
}

int32_t tracker_blind_units(const UnitTracker* t) { return std::max(0, t->frontier - std::max(t->window_end, t->base)); }

bool tracker_has_lost_or_new(const UnitTracker* t, int32_t new_limit) {
  if (!t->lost.empty()) return true;
  int32_t limit = std::min({new_limit, t->units, ring_end(t)});
  return t->frontier < limit;
}
