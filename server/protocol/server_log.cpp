// The throttled, one-line-per-event log of the server: see server_log.h.
#include "server_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "os_text.h"
#include "server.h"
#include "text16.h"

namespace {

// Workers of one process may share the log file; the lock keeps their lines whole and
// guards the shared result of gmtime.
std::mutex log_lock;

// The file is read under the lock, so a reopen on another thread never leaves a line
// going to a file that was just closed.
void write_line(Server* s, const std::string& line) {
  std::lock_guard<std::mutex> hold(log_lock);
  FILE* file = s->log;
  char stamp[32];
  time_t now = time(nullptr);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now));
  fprintf(file, "%s %s\n", stamp, line.c_str());
  fflush(file);
}

LogKind* kind_of(LogLimits* limits, const char* format) {
  for (int i = 0; i < limits->used; i++) {
    if (limits->kinds[i].format == format) return &limits->kinds[i];
  }
  if (limits->used < LOG_KINDS) {
    LogKind* k = &limits->kinds[limits->used++];
    k->format = format;
    return k;
  }
  return &limits->kinds[LOG_KINDS - 1];
}

void summarise(Server* s, LogKind* k, uint32_t now) {
  if (k->left_out > 0) {
    uint32_t seconds = (uint32_t)(now - k->window_start + 999) / 1000;
    write_line(s, "left out " + std::to_string(k->left_out) + " more lines like \"" + k->last +
                           "\" in the last " + std::to_string(seconds) + " s");
  }
  k->window_start = now;
  k->written = 0;
  k->left_out = 0;
  k->last.clear();
}

// Length of the well-formed UTF-8 character at p (n bytes left), or 0.
size_t utf8_length(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t length;
  uint32_t low;
  if (c >= 0xc2 && c <= 0xdf) length = 2, low = 0x80;
  else if (c >= 0xe0 && c <= 0xef) length = 3, low = 0x800;
  else if (c >= 0xf0 && c <= 0xf4) length = 4, low = 0x10000;
  else return 0;
  if (n < length) return 0;
  uint32_t value = c & (0x7f >> length);
  for (size_t i = 1; i < length; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
  if (value < low || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) return 0;
  return length;
}

}  // namespace

std::string log_safe_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* p = (const unsigned char*)text.data();
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7f) {
      out += (char)c;
      i++;
      continue;
    }
    size_t length = c >= 0x80 ? utf8_length(p + i, n - i) : 0;
    if (length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    char escape[8];
    snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
    i++;
  }
  return out;
}

std::string log_name(const std::string& code_page_name) {
  // A manifest name has at most 259 bytes, so 260 units hold any of them.
  wchar16 units[260];
  char utf8[260 * 3 + 1];
  if (code_page_name.size() >= 260) return log_safe_text(code_page_name);
  size_t n = os_acp_to_text16(units, 260, code_page_name.c_str());
  if (n == 0 && !code_page_name.empty()) return log_safe_text(code_page_name);
  text16_to_utf8(utf8, sizeof utf8, units);
  return log_safe_text(utf8);
}

std::string endpoint_text(uint32_t address, uint16_t port) {
  const uint8_t* a = (const uint8_t*)&address;
  const uint8_t* p = (const uint8_t*)&port;
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], (unsigned)(p[0] << 8 | p[1]));
  return text;
}

void server_log(Server* s, const char* format, ...) {
  if (!s->log) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogKind* k = kind_of(&s->log_limits, format);
  uint32_t now = s->now;
  if (k->written == 0 && k->left_out == 0) k->window_start = now;
  if ((uint32_t)(now - k->window_start) >= LOG_WINDOW_MS) summarise(s, k, now);
  if (k->written < LOG_LINES_PER_WINDOW) {
    k->written++;
    write_line(s, log_safe_text(line));
  } else {
    k->left_out++;
    k->last = log_safe_text(line);
  }
}

void server_log_flush(Server* s, uint32_t now, bool all) {
  if (!s->log) return;
  for (int i = 0; i < s->log_limits.used; i++) {
    LogKind* k = &s->log_limits.kinds[i];
    if (k->left_out > 0 && (all || (uint32_t)(now - k->window_start) >= LOG_WINDOW_MS)) summarise(s, k, now);
  }
}

int server_log_reopen(Server* s, const std::string& path, std::string* error) {
  if (!s->log || path.empty()) return 0;
  FILE* fresh = fopen(path.c_str(), "a");
  if (!fresh) {
    *error = "cannot reopen the log " + path + ": " + strerror(errno);
    return -1;
  }
  FILE* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(log_lock);
    old = s->log;
    s->log = fresh;
  }
  if (old && old != stderr && old != stdout) fclose(old);
  return 0;
}
