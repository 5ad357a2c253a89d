// Helpers of the window tests.
#include "ui_test_support.h"

#include <filesystem>

#include "ui_driver.h"

void save_screenshot(HWND window, const char* name) {
  std::filesystem::create_directories(UI_SCREENSHOTS);
  std::string path = std::string(UI_SCREENSHOTS) + "/" + name + ".png";
  zelk_save_window_png(window, path.c_str());
}

namespace {

bool reddish(COLORREF c) {
  if (c == CLR_INVALID) return false;
  int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  return r >= 160 && g <= r - 60 && b <= r - 60;
}

DestroySnapshot* current_snapshot = nullptr;
WNDPROC snapshot_previous = nullptr;

LRESULT CALLBACK snapshot_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY && current_snapshot) {
    DestroySnapshot* s = current_snapshot;
    s->taken = true;
    s->bar_row.clear();
    s->green_in_bar_row = 0;
    for (int x = 0; x < 450; x++) {
      COLORREF c = ws_client_pixel(window, x, 123);
      s->bar_row.push_back(c);
      if (c == GREEN) s->green_in_bar_row++;
    }
    current_snapshot = nullptr;
  }
  return CallWindowProcW(snapshot_previous, window, message, wparam, lparam);
}

}  // namespace

RedExtent red_extent(HWND window, int x0, int x1, int y0, int y1) {
  RedExtent e;
  for (int x = x0; x < x1; x++)
    for (int y = y0; y < y1; y++)
      if (reddish(ws_client_pixel(window, x, y))) {
        if (e.count == 0) e.left = x;
        e.count++;
        e.right = x;
      }
  return e;
}

int count_dots(HWND window, int x0, int x1, int y0, int y1) {
  int groups = 0;
  bool in_group = false;
  for (int x = x0; x < x1; x++) {
    bool red = false;
    for (int y = y0; y < y1 && !red; y++) red = reddish(ws_client_pixel(window, x, y));
    if (red && !in_group) groups++;
    in_group = red;
  }
  return groups;
}

void DestroySnapshot::watch(HWND window) {
  current_snapshot = this;
  snapshot_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(snapshot_proc)));
}
