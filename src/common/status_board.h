// The StatusBoard: the progress code and status text that the update worker writes and the
// status window (or the update dialog) polls, plus the status window's handle that the
// worker uses to ask it to close.
#pragma once
#include <atomic>
#include <cstdint>
#include "os_types.h"

// Status text capacity in UTF-16 units: at most 19 characters and a terminator.
constexpr int STATUS_TEXT_UNITS = 20;

// The program's own window messages (WM_USER + 4 and WM_USER + 3).
constexpr unsigned WM_STATUS_CLOSE = 1028;
constexpr unsigned WM_TRAY_NOTIFY = 1027;

// Progress code: 0..99 working, 100 done (readers treat anything above as 100), <0 failed.
// Every access is a single aligned 32-bit atomic load or store.
void status_set_code(int32_t code);
int32_t status_code();

// Status text, exchanged under one lock so a reader never sees a torn text.
void status_set_text(const wchar16* text);
// printf-style formatting from a UTF-8 format; the result is cut to 19 units.
void status_format(const char* format_utf8, ...) ZELK_PRINTF(1, 2);
// Copies the current text, terminated, into out (STATUS_TEXT_UNITS units).
void status_get_text(wchar16 out[STATUS_TEXT_UNITS]);

// Resets code and text; for tests that drive several runs in one process.
void status_reset();

// The status window's handle (an HWND); empty before it is created and in OEM mode.
extern std::atomic<void*> status_hwnd;
