// The server's log. Each event is one line with a UTC time stamp; control bytes and bytes
// that are not UTF-8 are written as \xNN, so a line stays one line whatever a name or a
// datagram held. Lines from one call site that come faster than LOG_LINES_PER_WINDOW in
// LOG_WINDOW_MS are counted instead of written, and one summary line says how many were
// left out, so a flood of datagrams cannot flood the log.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "log_limits.h"
#include "os_types.h"

struct Server;

// One line, at the tick the server is handling (`Server.now`).
void server_log(Server* s, const char* format, ...) ZELK_PRINTF(2, 3);
// Writes the summaries of the windows that have ended by `now`; with `all`, of every window.
void server_log_flush(Server* s, uint32_t now, bool all);

// Opens the log file `path` anew and writes on there, then closes the one written so far:
// log rotation moves the file, and the lines after the move belong in a new one. Safe
// while other threads log. Without a log file (the log goes to standard error) it does
// nothing. 0, or -1 with *error set and the old file kept.
int server_log_reopen(Server* s, const std::string& path, std::string* error);

// `text` with every control byte and every byte that is not part of a well-formed UTF-8
// character written as \xNN.
std::string log_safe_text(const std::string& text);
// A release name (code page 936, as the client stores it) in UTF-8 for the log.
std::string log_name(const std::string& code_page_name);
std::string endpoint_text(uint32_t address, uint16_t port);
