// The StatusBoard shared by the update worker and the user interface.
#include "status_board.h"
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include "text16.h"

namespace {
std::atomic<int32_t> board_code{0};
std::mutex board_lock;
wchar16 board_text[STATUS_TEXT_UNITS];
} // namespace

std::atomic<void*> status_hwnd{nullptr};

void status_set_code(int32_t code) { board_code.store(code); }
int32_t status_code() { return board_code.load(); }

void status_set_text(const wchar16* text) {
  std::lock_guard<std::mutex> hold(board_lock);
  text16_copy(board_text, STATUS_TEXT_UNITS, text ? text : ZTEXT(""));
}

void status_format(const char* format_utf8, ...) {
  char utf8[256];
  va_list args;
  va_start(args, format_utf8);
  vsnprintf(utf8, sizeof utf8, format_utf8, args);
  va_end(args);
  wchar16 text[STATUS_TEXT_UNITS];
  utf8_to_text16(text, STATUS_TEXT_UNITS, utf8);
  status_set_text(text);
}

void status_get_text(wchar16 out[STATUS_TEXT_UNITS]) {
  std::lock_guard<std::mutex> hold(board_lock);
  text16_copy(out, STATUS_TEXT_UNITS, board_text);
}

void status_reset() {
  status_set_code(0);
  status_set_text(nullptr);
}
