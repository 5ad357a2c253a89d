// The unit tracker of a transfer: see transfer_units.h.
#include "transfer_units.h"

#include <algorithm>

namespace {

int32_t slot(const UnitTracker* t, int32_t u) { return u & (t->capacity - 1); }

// Ring slots of units from `known` up to `end` (never past base + capacity) start out as
// never sent.
void extend_known(UnitTracker* t, int32_t end) {
  end = std::min({end, t->units, t->base + t->capacity});
  for (; t->known < end; t->known++) {
    t->flags[slot(t, t->known)] = 0;
    t->sent_at[slot(t, t->known)] = 0;
  }
}

bool sent_by_us(const UnitTracker* t, int32_t u) { return u < t->frontier; }

void mark_sent(UnitTracker* t, int32_t first, int32_t count, uint32_t now, uint8_t clear, uint8_t set) {
  for (int32_t u = first; u < first + count; u++) {
    uint8_t& f = t->flags[slot(t, u)];
    f = (uint8_t)((f & ~clear) | set);
    t->sent_at[slot(t, u)] = now;
  }
}

}  // namespace

void tracker_reset(UnitTracker* t, int32_t units) {
  int32_t want = 1;
  while (want < units && want < TRACK_UNITS_MAX) want <<= 1;
  if (t->capacity < want || (size_t)t->capacity > t->flags.size()) {
    t->sent_at.assign((size_t)want, 0);
    t->flags.assign((size_t)want, 0);
    t->capacity = want;
  }
  t->units = units;
  t->base = t->frontier = t->known = t->window_end = t->blind_cursor = 0;
  t->lost.clear();
}

RequestVerdict tracker_apply_request(UnitTracker* t, uint32_t now, int32_t prefix,
                                     const uint8_t* bitmap, int n, uint32_t loss_age,
                                     uint32_t min_rtt) {
  RequestVerdict v;
  prefix = std::min(prefix, t->units);
  if (prefix > t->base) {
    // Units below the prefix are held: count those we had not known of.
    int32_t seen_end = std::min(prefix, t->known);
    for (int32_t u = t->base; u < seen_end; u++) {
      if (t->flags[slot(t, u)] & UNIT_ACKED) continue;
      v.acked++;
      if (sent_by_us(t, u)) v.judged++;
    }
    if (prefix > seen_end) v.acked += prefix - seen_end;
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
        if ((f & UNIT_RESENT) && (uint32_t)(now - t->sent_at[slot(t, u)]) < min_rtt) v.spurious++;
      }
      f = UNIT_ACKED;
    } else if (sent_by_us(t, u) && !(f & (UNIT_ACKED | UNIT_LOST)) &&
               (uint32_t)(now - t->sent_at[slot(t, u)]) >= loss_age) {
      f |= UNIT_LOST;
      t->lost.push_back(u);
      v.lost++;
      v.judged++;
    }
  }
  t->window_end = std::max(end, prefix);
  t->blind_cursor = t->window_end;
  return v;
}

RunKind tracker_next_run(UnitTracker* t, uint32_t now, int32_t max_units, int32_t new_limit,
                         uint32_t blind_age, int32_t* first, int32_t* count) {
  // Units declared lost, first come first served.
  while (!t->lost.empty()) {
    int32_t u = t->lost.front();
    if (u < t->base || !(t->flags[slot(t, u)] & UNIT_LOST)) {
      t->lost.pop_front();
      continue;
    }
    int32_t c = 1;
    while (c < max_units && u + c < t->frontier && (t->flags[slot(t, u + c)] & UNIT_LOST)) c++;
    mark_sent(t, u, c, now, UNIT_LOST, UNIT_RESENT);
    *first = u;
    *count = c;
    return RUN_LOST;
  }
  // The stream's frontier, within the ring and the caller's limit.
  int32_t limit = std::min({new_limit, t->units, t->base + t->capacity});
  extend_known(t, limit);
  while (t->frontier < limit && (t->flags[slot(t, t->frontier)] & UNIT_ACKED)) t->frontier++;
  if (t->frontier < limit) {
    int32_t u = t->frontier, c = 1;
    while (c < max_units && u + c < limit && !(t->flags[slot(t, u + c)] & UNIT_ACKED)) c++;
    mark_sent(t, u, c, now, 0, 0);
    t->frontier = u + c;
    *first = u;
    *count = c;
    return RUN_NEW;
  }
  // Past the last window the client cannot say what it lacks until its prefix gets there;
  // a unit whose last send is old enough for the prefix to have passed it, had everything
  // arrived, goes again, so one unlucky loss there does not hold the prefix for rounds.
  int32_t u = std::max(t->blind_cursor, t->window_end);
  for (; u < t->frontier; u++) {
    uint8_t f = t->flags[slot(t, u)];
    if (!(f & (UNIT_ACKED | UNIT_LOST)) && (uint32_t)(now - t->sent_at[slot(t, u)]) >= blind_age) break;
  }
  t->blind_cursor = u;
  if (u >= t->frontier) return RUN_NONE;
  int32_t c = 1;
  while (c < max_units && u + c < t->frontier) {
    uint8_t f = t->flags[slot(t, u + c)];
    if ((f & (UNIT_ACKED | UNIT_LOST)) || (uint32_t)(now - t->sent_at[slot(t, u + c)]) < blind_age) break;
    c++;
  }
  mark_sent(t, u, c, now, 0, 0);
  t->blind_cursor = u + c;
  *first = u;
  *count = c;
  return RUN_BLIND;
}

bool tracker_has_lost_or_new(const UnitTracker* t, int32_t new_limit) {
  if (!t->lost.empty()) return true;
  int32_t limit = std::min({new_limit, t->units, t->base + t->capacity});
  return t->frontier < limit;
}
