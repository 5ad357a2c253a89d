// What an operator asks of a running service by a signal: stop, take the configuration
// anew, or reopen the log (after log rotation moved the file away). Each backend maps its
// own signals onto these; a system without some of them simply never raises those asks.
#pragma once

enum OsServiceAsk {
  OS_ASK_STOP = 0,     // interrupt or terminate
  OS_ASK_RELOAD,       // SIGHUP where the system has it
  OS_ASK_REOPEN_LOG,   // SIGUSR1 (what logrotate's postrotate sends), and SIGHUP too
  OS_SERVICE_ASKS
};

// Installs the handlers, once per process, before the service's loop begins.
void os_service_signals_start();
// 1 when `ask` came since the last call for it (which clears it), else 0. Safe to call from
// the loop at any rate.
int os_service_ask_take(OsServiceAsk ask);
