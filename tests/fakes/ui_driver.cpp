// The UI driver for tests, over the window system's own script player and records.
#include "ui_driver.h"
#include "text16.h"
#include <cstdio>
#include <cstdlib>
#include <memory>

void ui_reset() {
  ws_driver_reset();
  ws_set_reports(false);
}

void ui_script(const char* steps) {
  std::string error;
  if (ws_script(steps, &error) != 0) {
    fprintf(stderr, "ui_script: %s\n", error.c_str());
    abort();
  }
}

namespace {
void run_function(void* context) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(context));
  (*fn)();
}
}  // namespace

void ui_call(std::function<void()> fn) {
  ws_script_call(run_function, new std::function<void()>(std::move(fn)));
}

std::u16string ui_text(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::u16string out((size_t)n + 1, u'\0');
  GetWindowTextW(hwnd, &out[0], n + 1);
  out.resize((size_t)n);
  return out;
}

std::string ui_utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(text16_to_utf8(&out[0], out.size(), text.c_str()));
  return out;
}

HWND ui_find_window(const char16_t* text) { return FindWindowW(nullptr, text); }

POINT ui_client_origin(HWND hwnd) {
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  return p;
}

int ui_count_pixels(HWND hwnd, RECT area, COLORREF color) {
  int n = 0;
  for (int y = area.top; y < area.bottom; y++)
    for (int x = area.left; x < area.right; x++)
      if (ws_client_pixel(hwnd, x, y) == color) n++;
  return n;
}
