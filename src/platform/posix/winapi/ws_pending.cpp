// Temporary internal pieces until dialogs, controls and the shell land.
#include "ws_internal.h"
namespace ws {
std::vector<TrayIcon>& tray_icons() { static auto* t = new std::vector<TrayIcon>; return *t; }
void register_system_classes() {}
}
WsTrayState ws_tray() { return WsTrayState{}; }
int ws_use_rc_file(const char*, std::string* error) { if (error) *error = "not yet"; return -1; }
