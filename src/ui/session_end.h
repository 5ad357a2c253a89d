// The end of the session while the update writes the client's files. The window told
// WM_QUERYENDSESSION holds the end, with a reason the system shows the user, until the
// running commit is through (at most SESSION_HOLD_MS), and lets no new commit start; at
// WM_ENDSESSION it gives a commit still running a moment to stop and leave its file whole,
// or, when the end was called off, lets the update go on.
#pragma once
#include <cstdint>
#include "winapi.h"

// Windows offers to end the session regardless after about five seconds.
constexpr uint32_t SESSION_HOLD_MS = 4000;
constexpr uint32_t SESSION_END_WAIT_MS = 2000;

// WM_QUERYENDSESSION: TRUE, the session may end (once the commit is through or stopping).
BOOL session_query_end(HWND window);
// WM_ENDSESSION with wParam: `ending` when the session ends, false when it was called off.
void session_end(HWND window, bool ending);
