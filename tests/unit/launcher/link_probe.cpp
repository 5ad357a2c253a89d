// A helper program for the link tests: it walks the command line it was started with, as
// the launcher does at start-up, and writes what it found (state_text) as UTF-8 to the file
// named by ZELK_LINK_PROBE_OUT.
#include <cstdio>
#include "link_state.h"
#include "os.h"
#include "os_entry.h"
#include "text16.h"

int app_main(void*, const wchar16* command_line, int) {
  wchar16 out_path[1024];
  if (os_getenv_w(ZTEXT("ZELK_LINK_PROBE_OUT"), out_path, 1024) <= 0) return 2;
  launcher_state_reset();
  text16_copy(launcher_state.command_line, COMMAND_LINE_UNITS, command_line);
  CommandOptions options;
  parse_command_line(&launcher_state, &options);
  std::string text = state_text(&launcher_state, &options);
  OsFile f = os_open_w(out_path, OS_WRITE | OS_CREATE | OS_TRUNCATE);
  if (f == OS_NO_FILE) return 3;
  os_write(f, text.data(), (int)text.size());
  os_close(f);
  return 0;
}
