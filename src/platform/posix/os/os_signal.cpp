// Service signals on Linux: SIGINT and SIGTERM stop, SIGHUP reloads and reopens the log,
// SIGUSR1 only reopens the log. The handlers only set flags; the service's loop takes them.
#include "os_signal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t asked[OS_SERVICE_ASKS] = {};

void on_stop(int) { asked[OS_ASK_STOP] = 1; }
void on_hangup(int) {
  asked[OS_ASK_RELOAD] = 1;
  asked[OS_ASK_REOPEN_LOG] = 1;
}
void on_user1(int) { asked[OS_ASK_REOPEN_LOG] = 1; }

void install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // System calls that a signal finds (the sending threads' sends, the store's reads) go on
  // where they were; the service loop takes the ask at its next turn, when its wait for a
  // datagram ends.
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

}  // namespace

void os_service_signals_start() {
  install(SIGINT, on_stop);
  install(SIGTERM, on_stop);
  install(SIGHUP, on_hangup);
  install(SIGUSR1, on_user1);
}

int os_service_ask_take(OsServiceAsk ask) {
  if (ask < 0 || ask >= OS_SERVICE_ASKS || !asked[ask]) return 0;
  asked[ask] = 0;
  return 1;
}
