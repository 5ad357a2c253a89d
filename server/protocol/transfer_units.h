// What the server knows of each 256-byte unit of a file it is sending: received, declared
// lost and queued again, or on its way since a given tick. Only the units between the
// client's complete prefix and the stream's frontier are kept, in a ring, so the state of
// a transfer is bounded whatever the file's size.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

// The stream never runs more than this many units (128 MiB) past the client's complete
// prefix: enough for 670 MB/s to a client that reports every 200 ms (and 270 MB/s through
// the 500 ms before its first request), in 660 KiB of state (a byte of flags a unit, two
// bytes of send time a group).
constexpr int32_t TRACK_UNITS_MAX = 1 << 19;
// Units that share one send time: as many as a DataBlock carries, so that each block of a
// new file's first stream, and every copy of it, has a send time of its own.
constexpr int32_t TRACK_GROUP_UNITS = 7;

enum UnitFlag : uint8_t {
  UNIT_ACKED = 1,     // the client holds it
  UNIT_LOST = 2,      // declared lost and queued to be sent again
  UNIT_RESENT = 4,    // sent again after it was declared lost
  UNIT_EXTRA = 8,     // declared lost on a lossy path: one more copy after the first
  UNIT_RUN = 16,      // the first unit of a DataBlock as the stream first sent it
};
// The high three bits of a unit's flags count its sends (up to 7).
constexpr int UNIT_SENDS_SHIFT = 5;
constexpr int UNIT_SENDS_MAX = 7;

struct UnitTracker {
  // The low 16 bits of the tick of the last send of any unit of a group, per group of the
  // ring. A unit so looks at most as old as it is: a send of a neighbour after its own
  // (a resend, a copy) only makes it wait longer before it is declared lost or copied
  // again, never less, so nothing is declared lost that could still be on its way. An age
  // is only ever compared with a loss age, a repeat gap or a round trip (well under a
  // minute): one that wrapped after 65 s without any word on its group looks young and
  // delays that unit's resend by at most one more such wait.
  std::vector<uint16_t> sent_at;  // per group slot: enough for the groups a ring spans
  std::vector<uint8_t> flags;     // UnitFlag bits, per ring slot
  int32_t capacity = 0;           // ring slots, a power of two
  int32_t units = 0;              // units of the file
  int32_t base = 0;               // every unit below is held by the client
  int32_t frontier = 0;           // first unit the stream has not reached
  int32_t known = 0;              // ring slots of [base, known) describe their unit
  int32_t window_end = 0;         // end of the window the last request described
  int32_t blind_cursor = 0;       // where the search for units to send blind goes on
  uint32_t blind_pass = 0;        // when that search last began at the window's end
  // Groups are counted from here: where the stream last began with nothing of the file in
  // flight (the file's start, or a resumed client's prefix), so that its blocks and their
  // copies each have a group of their own and a copy never waits for its neighbour's.
  int32_t group_origin = 0;
  std::deque<int32_t> lost;       // units declared lost, oldest first (stale ones skipped)
};

// What one request told.
struct RequestVerdict {
  int32_t acked = 0;      // units newly known to be held (the prefix's advance included)
  int32_t lost = 0;       // units newly declared lost
  int32_t judged = 0;     // units sent by us whose fate this request settled (acked + lost)
  int32_t judged_once = 0, lost_once = 0;  // the same for units sent just once: the path's loss
  int32_t spurious = 0;   // units declared lost earlier that had arrived after all
};

// Starts tracking a file of `units` units. The ring keeps its storage when it is big
// enough, so a client that asks for file after file costs no new allocation.
void tracker_reset(UnitTracker* t, int32_t units);

// Applies a request: every unit below `prefix` is held, and bit b of bitmap byte i tells
// whether unit prefix + 8 i + b is held. A unit sent at least `loss_age` ms ago that the
// bitmap lacks is declared lost, to be sent `lost_copies` (1 or 2) times again; `min_rtt`
// tells resends that cannot have arrived yet.
RequestVerdict tracker_apply_request(UnitTracker* t, uint32_t now, int32_t prefix,
                                     const uint8_t* bitmap, int n, uint32_t loss_age,
                                     uint32_t min_rtt, int lost_copies);

// Why a run is sent.
enum RunKind { RUN_NONE = 0, RUN_LOST, RUN_NEW, RUN_BLIND };

// The next run of at most `max_units` consecutive units to send at `now`, in this order:
// units declared lost; new units below `new_limit`; units past the last window whose fate
// is unknown, sent fewer than `copies` times, the last time at least `repeat_gap` ms ago
// (nearest the window first). The run is marked as sent. Returns its kind (RUN_NONE:
// nothing to send now) and its first unit and length.
//
// The client keeps a DataBlock only when it lacks the block's first unit, and a datagram is
// lost whole, so what is sent again always begins where a block of the first stream
// began: a lost block's first unit is missing at the client, a received one's is not.
RunKind tracker_next_run(UnitTracker* t, uint32_t now, int32_t max_units, int32_t new_limit,
                         int copies, uint32_t repeat_gap, int32_t* first, int32_t* count);
// Units past the last window whose fate is unknown.
int32_t tracker_blind_units(const UnitTracker* t);

// True when tracker_next_run could find something without any unit growing older.
bool tracker_has_lost_or_new(const UnitTracker* t, int32_t new_limit);
