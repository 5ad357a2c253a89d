// Stand-ins for the parts that the start-up sequence calls before they exist, so that the
// whole sequence runs now. Whoever lands the real function deletes its stand-in here in the
// same commit (and this file when it is empty).
#include "launcher_state.h"
#include "startup_parts.h"
#include "status_board.h"

// The update worker: nothing to update.
int update_thread(void*) {
  status_set_code(100);
  return 0;
}
