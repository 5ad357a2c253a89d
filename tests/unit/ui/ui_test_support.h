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

// Subclasses a window so that, when it is destroyed, row 123 of its client area is kept.
struct DestroySnapshot {
  bool taken = false;
  int green_in_bar_row = 0;
  std::vector<COLORREF> bar_row;
  void watch(HWND window);
};
