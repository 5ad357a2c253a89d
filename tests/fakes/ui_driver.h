// The UI driver for tests: plays the user against the software window system (clicks, keys,
// mouse moves, tray and menu choices, answers to message boxes and save dialogs) and reads
// back what was shown. The script language is described in ws_driver.h.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "winapi.h"
#include "ws_driver.h"

// Clears every record and the script, sets a 1024 x 768 screen and keeps reports quiet.
void ui_reset();
// Appends steps; a step that cannot be read aborts the test program with a message.
void ui_script(const char* steps);
// Appends a step that runs fn on the UI thread when the script reaches it.
void ui_call(std::function<void()> fn);

// A window's text, a control of a dialog, and UTF-8 for readable test failures.
std::u16string ui_text(HWND hwnd);
std::string ui_utf8(const std::u16string& text);
// The top-level windows of the process whose text is the given one (nullptr if none).
HWND ui_find_window(const char16_t* text);
// Screen position of a window's client origin.
POINT ui_client_origin(HWND hwnd);
// Counts the pixels of one colour inside a client rectangle of a window.
int ui_count_pixels(HWND hwnd, RECT area, COLORREF color);
