// The handle table and lock of the window system, plus the small kernel and string calls the
// user interface uses (last error, module handle, ticks, MulDiv, rectangles, lstr*, wsprintfW).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <unordered_map>
#include "os_clock.h"
#include "../os/posix_text.h"
#include "ws_internal.h"

namespace ws {

std::recursive_mutex& lock() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

namespace {
// Handles are numbers from a counter, so a stale handle is simply not found again.
std::unordered_map<uintptr_t, std::unique_ptr<Object>>& table() {
  static auto* t = new std::unordered_map<uintptr_t, std::unique_ptr<Object>>;
  return *t;
}
uintptr_t next_handle = 0x10000;
}  // namespace

uintptr_t add_object(Object* object) {
  Guard g(lock());
  next_handle += 4;
  object->handle = next_handle;
  table()[next_handle].reset(object);
  return next_handle;
}

Object* find_object(const void* handle, Kind kind) {
  Guard g(lock());
  auto it = table().find((uintptr_t)handle);
  if (it == table().end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

void remove_object(const void* handle) {
  std::unique_ptr<Object> doomed;
  {
    Guard g(lock());
    auto it = table().find((uintptr_t)handle);
    if (it == table().end()) return;
    doomed = std::move(it->second);
    table().erase(it);
  }
}

Text text_of(LPCWSTR s) { return s ? Text(s) : Text(); }

std::string to_utf8(const Text& text) {
  // Three bytes per unit cover every character (a surrogate pair takes four for two units).
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(posix_text16_to_utf8(&out[0], out.size(), text.c_str()));
  return out;
}

Text from_utf8(const std::string& s) {
  Text out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = (unsigned char)s[i];
    uint32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { out += (char16_t)0xFFFD; i++; continue; }
    if (extra && i + extra >= s.size()) {
      out += (char16_t)0xFFFD;
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; k++) {
      unsigned char n = (unsigned char)s[i + k];
      if ((n & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (n & 0x3F);
    }
    if (!ok) { out += (char16_t)0xFFFD; i++; continue; }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += (char16_t)(0xD800 + (c >> 10));
      out += (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      out += (char16_t)c;
    }
  }
  return out;
}

}  // namespace ws

using namespace ws;

namespace {
thread_local DWORD last_error = 0;
}

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

// There is one module: the program itself. Its handle is a fixed value that no other
// handle takes, and every resource call finds the program's resources whatever it is given.
HMODULE GetModuleHandleW(LPCWSTR name) {
  if (name) {
    SetLastError(126);
    return nullptr;
  }
  return (HMODULE)(uintptr_t)0x400000;
}

DWORD GetTickCount() { return os_tick(); }

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = (int64_t)number * numerator;
  // Rounds half away from zero, as Windows does.
  int64_t half = (denominator < 0 ? -(int64_t)denominator : denominator) / 2;
  bool negative = (product < 0) != (denominator < 0);
  int64_t mag = (product < 0 ? -product : product) + half;
  int64_t q = mag / (denominator < 0 ? -(int64_t)denominator : denominator);
  q = negative ? -q : q;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return (int)q;
}

void ExitProcess(UINT code) {
  fflush(nullptr);
  _exit((int)code);
}

// ---- Rectangles ----------------------------------------------------------------------------

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  r->left = left;
  r->top = top;
  r->right = right;
  r->bottom = bottom;
  return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
         a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(d);
    return FALSE;
  }
  *d = r;
  return TRUE;
}
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

// ---- UTF-16 strings -------------------------------------------------------------------------

int lstrlenW(LPCWSTR s) {
  if (!s) return 0;
  int n = 0;
  while (s[n]) n++;
  return n;
}
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a) a = u"";
  if (!b) b = u"";
  auto low = [](WCHAR c) { return (WCHAR)(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  while (*a && low(*a) == low(*b)) {
    a++;
    b++;
  }
  WCHAR x = low(*a), y = low(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s) {
  if (!d) return nullptr;
  int i = 0;
  if (s)
    for (; s[i]; i++) d[i] = s[i];
  d[i] = 0;
  return d;
}
LPWSTR lstrcpynW(LPWSTR d, LPCWSTR s, int cap) {
  if (!d || cap <= 0) return d;
  int i = 0;
  if (s)
    for (; i < cap - 1 && s[i]; i++) d[i] = s[i];
  d[i] = 0;
  return d;
}
LPWSTR lstrcatW(LPWSTR d, LPCWSTR s) {
  if (!d) return nullptr;
  lstrcpyW(d + lstrlenW(d), s);
  return d;
}

// wsprintfW: the subset of conversions UI code uses, with a 1024-unit output limit as on
// Windows.
int wsprintfW(LPWSTR out, LPCWSTR format, ...) {
  const int cap = 1024;
  int n = 0;
  auto put = [&](WCHAR c) {
    if (n < cap - 1) out[n++] = c;
  };
  va_list ap;
  va_start(ap, format);
  for (const WCHAR* f = format; f && *f; f++) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    f++;
    if (*f == '%') {
      put('%');
      continue;
    }
    bool left = false, zero = false;
    for (;; f++) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else break;
    }
    int width = 0, precision = -1;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == '.') {
      f++;
      precision = 0;
      while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
    }
    bool is_long = false, narrow = false;
    if (*f == 'l') { is_long = true; f++; }
    else if (*f == 'h') { narrow = true; f++; }
    Text piece;
    switch (*f) {
      case 's': {
        if (narrow) {
          const char* s = va_arg(ap, const char*);
          piece = from_utf8(s ? s : "(null)");
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          piece = s ? Text(s) : Text(u"(null)");
        }
        if (precision >= 0 && (int)piece.size() > precision) piece.resize(precision);
        zero = false;
        break;
      }
      case 'c':
        piece = Text(1, (WCHAR)va_arg(ap, int));
        zero = false;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        char buf[32];
        char conv = (char)*f;
        if (conv == 'd' || conv == 'i') {
          long v = is_long ? va_arg(ap, long) : (long)va_arg(ap, int);
          snprintf(buf, sizeof buf, "%ld", v);
        } else {
          unsigned long v = is_long ? va_arg(ap, unsigned long) : (unsigned long)va_arg(ap, unsigned);
          snprintf(buf, sizeof buf, conv == 'u' ? "%lu" : (conv == 'x' ? "%lx" : "%lX"), v);
        }
        piece = from_utf8(buf);
        break;
      }
      default:
        if (!*f) f--;
        continue;
    }
    int pad = width - (int)piece.size();
    if (!left)
      for (int i = 0; i < pad; i++) {
        if (zero && piece.size() && piece[0] == '-' && i == 0) {
          put('-');
          piece.erase(0, 1);
        }
        put(zero ? '0' : ' ');
      }
    for (WCHAR c : piece) put(c);
    if (left)
      for (int i = 0; i < pad; i++) put(' ');
  }
  va_end(ap);
  out[n] = 0;
  return n;
}
