// Helpers of the window tests.
#include "ui_test_support.h"

#include <cstring>
#include <filesystem>

#include "launcher_state.h"
#include "oem_files.h"
#include "status_animation.h"
#include "status_board.h"
#include "ui_driver.h"

void reset_status_window_state() {
  ui_reset();
  launcher_state_reset();
  launcher_state.instance = GetModuleHandleW(nullptr);
  status_reset();
  status_set_text(u"正在启动");
  dot_count = 1;
  tick_count = 0;
}

HWND status_window() { return static_cast<HWND>(status_hwnd.load()); }

HBITMAP make_test_picture(int width, int height) {
  BmpFields f;
  f.width = width;
  f.height = height;
  std::string bmp = make_bmp(f);
  BITMAPINFOHEADER header;
  std::memcpy(&header, bmp.data() + 14, sizeof header);
  // A host's banner: a blue-to-green sweep with a white band across the middle.
  std::string pixels = bmp.substr(54);
  size_t row = (size_t)((width * 3 + 3) / 4 * 4);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      char* p = &pixels[(size_t)y * row + (size_t)x * 3];
      bool band = y > height * 2 / 5 && y < height * 3 / 5;
      p[0] = (char)(band ? 255 : 230 - 200 * x / width);   // blue
      p[1] = (char)(band ? 255 : 90 + 130 * x / width);    // green
      p[2] = (char)(band ? 255 : 40);                      // red
    }
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HBITMAP b = CreateDIBitmap(display, &header, CBM_INIT, pixels.data(), reinterpret_cast<const BITMAPINFO*>(&header),
                             DIB_RGB_COLORS);
  DeleteDC(display);
  return b;
}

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
    if (s->progress_id) {
      s->progress = (int)SendDlgItemMessageW(window, s->progress_id, WM_USER + 8, 0, 0);
      s->button_enabled = IsWindowEnabled(GetDlgItem(window, s->button_id)) != 0;
      s->status_text = ui_text(GetDlgItem(window, 1170));
    }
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

void DestroySnapshot::watch_dialog(HWND dialog, int progress, int button) {
  progress_id = progress;
  button_id = button;
  watch(dialog);
}

void DestroySnapshot::watch(HWND window) {
  current_snapshot = this;
  snapshot_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(snapshot_proc)));
}
