// How many lines of one call site the server's log takes in a window (server_log.h): the
// record the Server holds. It stands apart from the log's functions, which act on a Server,
// so that server.h needs only this.
#pragma once
#include <cstdint>
#include <string>

// 100 lines per call site in 10 s is plenty for every event a real client causes (each
// login and each file is a line), while a flood of forged datagrams costs at most that many
// lines and one summary per window.
constexpr uint32_t LOG_WINDOW_MS = 10000;
constexpr uint32_t LOG_LINES_PER_WINDOW = 100;
// Call sites counted apart; any further ones share the last slot.
constexpr int LOG_KINDS = 64;

struct LogKind {
  const char* format = nullptr;  // the call site's format, which names it
  uint32_t window_start = 0;
  uint32_t written = 0;   // lines written in this window
  uint64_t left_out = 0;  // lines counted instead
  std::string last;       // the last line left out, for the summary
};

struct LogLimits {
  LogKind kinds[LOG_KINDS];
  int used = 0;
};
