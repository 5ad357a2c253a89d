// The dots animation shared by the status window and the update dialog: dot_count runs
// 1 to 6 and advances every fifth timer tick.
#pragma once
#include <cstdint>
#include "os_types.h"

constexpr int DOTS_WIDTH = 6;

extern int32_t dot_count;    // starts at 1
extern int32_t tick_count;   // the status window's tick counter, starts at 0

// One timer tick: *ticks += 1; on reaching 5, dot_count advances and *ticks restarts at 0;
// a dot_count above 6 then wraps to 1.
void advance_dots(int32_t* ticks);

// The dots text into out (DOTS_WIDTH + 1 units): dot_count full stops (none when it is 0 or
// less), followed by blanks up to DOTS_WIDTH characters when pad is set. Returns the length.
int format_dots(wchar16* out, bool pad);
