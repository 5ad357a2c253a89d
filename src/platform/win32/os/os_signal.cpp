// Service signals on Windows: only an interrupt (Ctrl+C) or a terminate request stops the
// service. Windows has no hang-up or user signal, so a reload comes from the service's own
// watching (zelk-server --watch) and the log is never moved under a running process.
#include "os_signal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stop_asked = 0;

void on_stop(int) { stop_asked = 1; }

}  // namespace

void os_service_signals_start() {
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
}

int os_service_ask_take(OsServiceAsk ask) {
  if (ask != OS_ASK_STOP || !stop_asked) return 0;
  stop_asked = 0;
  return 1;
}
