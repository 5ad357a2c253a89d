// The one LauncherState of the process.
#include "launcher_state.h"
#include <cstring>

LauncherState launcher_state;

void launcher_state_reset() {
  std::memset(&launcher_state, 0, sizeof launcher_state);
  launcher_state.show_flag = 1;
  launcher_state.want_shortcut = 1;
  launcher_state.want_autostart = 1;
  launcher_state.show_scan_notice = 1;
}
