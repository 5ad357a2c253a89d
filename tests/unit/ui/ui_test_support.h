// Helpers of the window tests: colours, screenshots, red-ink measures and a snapshot of a
// window's progress row taken as it is destroyed.
#pragma once
#include <string>
#include <vector>
#include "winapi.h"

constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF GREY = RGB(192, 192, 192);
constexpr COLORREF GREEN = RGB(51, 151, 53);
constexpr COLORREF RED = RGB(255, 0, 0);

// Where a status window test starts: the driver and the screen reset, the launcher's state
// cleared with this program as its instance, the StatusBoard at "正在启动" and the dots at
// their first step.
void reset_status_window_state();
// The status window while it is up, else null.
HWND status_window();

// A 24-bit banner picture for the display, made as the OEM block makes its picture.
HBITMAP make_test_picture(int width, int height);

// Saves the window as build/screenshots/NAME.png.
void save_screenshot(HWND window, const char* name);

// Pixels that are mostly red (anti-aliased text over white) inside [x0, x1) x [y0, y1).
struct RedExtent {
  int count = 0;
  int left = 0;
  int right = -1;
};
RedExtent red_extent(HWND window, int x0, int x1, int y0, int y1);
// The number of separate groups of columns with red ink in the area (one per full stop).
int count_dots(HWND window, int x0, int x1, int y0, int y1);

// Subclasses a window so that, as it is destroyed, what it shows is kept: row 123 of its
// client area (the status window), or a dialog's progress position, button state and
// status text (the update dialog).
struct DestroySnapshot {
  bool taken = false;
  int green_in_bar_row = 0;
  std::vector<COLORREF> bar_row;
  int progress = -1;
  bool button_enabled = false;
  std::u16string status_text;
  void watch(HWND window);
  void watch_dialog(HWND dialog, int progress_id, int button_id);
  int progress_id = 0;
  int button_id = 0;
};
