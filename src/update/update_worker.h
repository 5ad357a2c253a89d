// The update worker thread: set-up, the state machine that strings the update client's
// steps together, and teardown. The launcher starts update_thread once and never joins it.
#pragma once
#include <cstdint>

constexpr int MAX_FAILED_PASSES = 5;
constexpr uint32_t ENTRY_SERVER_ID = 101;  // the id the entry and login servers answer to

// The thread body (parameter unused). Runs update cycles until one succeeds, then sets the
// progress code 100 and sleeps for ever. Returns -1 only when the socket library cannot
// start or set-up fails (no user profile folder).
int update_thread(void* unused);

// One update cycle: set-up and a run; after a failed run the progress code 1 and teardown.
// Returns run_update's result, or -2 when set-up failed. update_thread loops over it.
int update_cycle();

// Empties the UpdateContext, opens the socket, prepares the main session and the entry
// list, and forms the data folder paths. 0, or -1 when the user profile folder is unknown
// or too long for them.
int worker_setup();
void worker_teardown();
// The state machine: 0 when the client may start, -1 when this run failed.
int run_update();
