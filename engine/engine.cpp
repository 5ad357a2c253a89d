// The stand-in for the closed client engine: zelken.dll with its entry point engine_start.
// It does what the launcher relies on and what tests need to see:
//   - holds the client mutex "Global\ZELK" while it runs;
//   - completes the installation by writing "uiconfig.xml" into the install folder;
//   - prints its command line;
//   - appends one line per call to the file named by ZELK_ENGINE_LOG:
//       engine_start instance=set previous=null show=1 command_line=<text, UTF-8>
//   - returns the number in ZELK_ENGINE_RESULT (0 when unset);
//   - when ZELK_ENGINE_HOLD names a file, keeps running (and holding the mutex) until that
//     file exists, so a test can start a second launcher while a client runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "engine_record.h"
#include "os.h"
#include "text16.h"

extern "C" __attribute__((visibility("default"))) int engine_start(void* instance, void* previous,
                                                                    const wchar16* command_line, int show_flag) {
  int existed = 0;
  intptr_t client = os_mutex_open(ZTEXT("Global\\ZELK"), &existed);
  engine_complete_installation();
  engine_record("engine_start", instance, previous, command_line, show_flag);
  engine_wait_for_release();
  int result = engine_result();
  os_mutex_close(client);
  return result;
}
