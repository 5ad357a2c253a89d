// What the system itself says to the windows, beside the user: the end of the session
// (WM_QUERYENDSESSION, WM_ENDSESSION) with the reasons a window gives for holding it, the
// taskbar starting again ("TaskbarCreated"), and the registered messages they use.
#include <cstdlib>
#include "os_process.h"
#include "ws_driver.h"
#include "ws_internal.h"

namespace ws {
namespace {

constexpr UINT FIRST_REGISTERED = 0xC000;

struct SessionState {
  std::vector<Text> registered;  // index + FIRST_REGISTERED is the message
  std::vector<WsShutdownHold> holds;
};

SessionState& session() {
  static auto* s = new SessionState;
  return *s;
}

Text folded(const Text& t) {
  Text out = t;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = (char16_t)(c - u'a' + u'A');
  return out;
}

}  // namespace
}  // namespace ws

using namespace ws;

UINT RegisterWindowMessageW(LPCWSTR name) {
  Text key = folded(text_of(name));
  if (key.empty()) return 0;
  Guard g(lock());
  auto& names = session().registered;
  for (size_t i = 0; i < names.size(); i++)
    if (names[i] == key) return FIRST_REGISTERED + (UINT)i;
  names.push_back(key);
  return FIRST_REGISTERED + (UINT)(names.size() - 1);
}

BOOL ShutdownBlockReasonCreate(HWND hwnd, LPCWSTR reason) {
  if (!IsWindow(hwnd)) return FALSE;
  Text text = text_of(reason);
  {
    Guard g(lock());
    session().holds.push_back(WsShutdownHold{hwnd, text, false});
  }
  driver_print("end of session held: " + to_utf8(text));
  return TRUE;
}

BOOL ShutdownBlockReasonDestroy(HWND hwnd) {
  bool found = false;
  {
    Guard g(lock());
    for (WsShutdownHold& h : session().holds)
      if (h.hwnd == hwnd && !h.released) h.released = found = true;
  }
  if (found) driver_print("end of session no longer held");
  return found ? TRUE : FALSE;
}

std::vector<WsShutdownHold> ws_shutdown_holds() {
  Guard g(lock());
  return session().holds;
}

int ws_end_session(LPARAM reason) {
  std::vector<HWND> tops = top_level_windows();
  bool agreed = true;
  for (HWND h : tops)
    if (IsWindow(h) && !SendMessageW(h, WM_QUERYENDSESSION, 0, reason)) agreed = false;
  for (HWND h : tops)
    if (IsWindow(h)) SendMessageW(h, WM_ENDSESSION, agreed ? TRUE : FALSE, reason);
  driver_print(agreed ? "session ends" : "session goes on (a window refused to end it)");
  return agreed ? 1 : 0;
}

void ws_restart_taskbar() {
  {
    Guard g(lock());
    tray_icons().clear();
  }
  driver_print("taskbar restarted");
  const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
  for (HWND h : top_level_windows()) PostMessageW(h, created, 0, 0);
}

namespace ws {

// The script's "session end": as the system does, the process ends once every window has
// been told the session ends.
void driver_end_session() {
  if (ws_end_session(ENDSESSION_LOGOFF)) os_exit(0);
}

void session_reset() {
  Guard g(lock());
  session().holds.clear();
}

}  // namespace ws
