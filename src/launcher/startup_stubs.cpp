// Stand-ins for the parts that the start-up sequence calls before they exist, so that the
// whole sequence runs now. Whoever lands the real function deletes its stand-in here in the
// same commit (and this file when it is empty).
#include "launcher_state.h"
#include "os.h"
#include "startup_parts.h"
#include "status_board.h"

// The update worker: nothing to update.
int update_thread(void*) {
  status_set_code(100);
  return 0;
}

namespace {
// Waits, through the clock seam, until the worker is done or has failed.
int wait_for_board() {
  for (;;) {
    int32_t code = status_code();
    if (code >= 100 || code < 0) return 0;
    os_sleep(33);
  }
}
} // namespace

int run_status_window() { return wait_for_board(); }
int run_update_dialog() { return wait_for_board(); }

// The installation dialogs: the user accepts the defaults.
void run_plain_install_dialog() {}
void run_oem_install_dialog() {}

// The OEM block reader: refuses, so OEM mode stays off.
void read_oem_block(const wchar16*, int32_t) {}
