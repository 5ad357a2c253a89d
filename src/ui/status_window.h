// The status window: a small borderless window in the middle of the screen that shows the
// update's progress line, status text and dots while the main thread waits for the worker.
#pragma once
#include "winapi.h"

// Registers the class "ZKLOADING1", creates and shows the window and runs the thread's
// message loop until the window has gone (progress 100 or more, a negative code, the
// worker's WM_STATUS_CLOSE). Returns 1 after the loop, or 0 at once when the window could
// not be made.
int run_status_window();

// The window procedure (for tests that look at single messages).
LRESULT CALLBACK status_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
