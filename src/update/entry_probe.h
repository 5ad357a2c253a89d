// The entry probe and the upgrade stamp: while the last completed check is less than seven
// days old, one clear datagram asks an entry server whether a new check is due, sparing the
// login. Also the EntryList walk that points the main session at the next entry server.
#pragma once
#include <cstdint>

constexpr int32_t STAMP_MAX_AGE = 604800;     // seven days, in seconds
constexpr int32_t STAMP_MAX_AHEAD = 3600;     // a clock this far behind the stamp is trusted
constexpr uint32_t ENTRY_PROBE_VALUE = 1;

// upgrade.dat into update_context.stamp: 0 when read whole and its digest holds, else -1.
int load_stamp();
// Writes update_context.stamp with the current time: 0 when all 52 bytes were written.
int save_stamp();

// 1 when the login must follow (check due, no answer, no usable stamp), 0 when not.
int probe_entry();

// Reads a received datagram as a ProbeAnswer: -1 when it is none (the probe keeps waiting),
// else probe_entry's result (an answer too short for its verdict also means login).
int on_probe_answer(const uint8_t* datagram, int length);

// Points the main session at the next entry (seq and pending request cleared). 0, or -1
// when every entry has been used since set-up.
int next_entry();
