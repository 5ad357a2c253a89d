// The UI driver for tests, over the window system's own script player and records.
#include "ui_driver.h"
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
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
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
