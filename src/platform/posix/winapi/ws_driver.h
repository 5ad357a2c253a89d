// The window system's side of the UI driver: the script of user actions and answers it
// plays when a thread's queue is idle, and the records of what it showed (message boxes,
// opened addresses, the tray icon, menus, save dialogs). The test-facing driver in
// tests/fakes wraps these; real processes get a script from ZELK_UI_SCRIPT.
//
// Script language: steps separated by ';' or new lines, '#' starts a comment. In
// ZELK_UI_SCRIPT a value "@path" reads the steps from that file.
//   wait MS                      let MS milliseconds pass (timers keep running)
//   click T | dblclick T | rclick T | down T | up T     left/right mouse on a target
//   move T                       move the mouse onto a target (WM_SETCURSOR, WM_MOUSEMOVE)
//   key NAME [T]                 press a key (ESCAPE, RETURN, F1, TAB, SPACE, BACK, A-Z, 0-9,
//                                ALT+F4 ...) on the focus window or on a target
//   type TEXT                    characters into the focus window
//   settext T TEXT               replace a window's text (WM_SETTEXT)
//   tray click|dblclick|rclick   act on the notification-area icon
//   minimize [T] | close [T]     the system commands of a top-level window
//   answer yes|no|ok|cancel|retry|ignore|abort   the next message box
//   menu ID|"TEXT"|none          the next popup menu
//   save PATH | save cancel      the next save-file dialog
//   shot PATH                    save the active window as PNG
//   session end                  the user logs off: WM_QUERYENDSESSION to every top-level
//                                window, then WM_ENDSESSION; when none refused, the process
//                                ends as the system would end it (exit code 0)
//   taskbar restart              the taskbar starts again (Explorer restarted): every tray
//                                icon is gone and "TaskbarCreated" goes to every top-level
//                                window
// A target T is a control id in the active window (1016), a quoted window text ("安装(&S)"),
// or a screen point (x,y); it defaults to the active window.
#pragma once
#include <string>
#include <vector>
#include "winapi_posix.h"

struct WsMessageBox {
  HWND owner;
  std::u16string caption;
  std::u16string text;
  UINT type;
  int answer;
};

struct WsShellCall {
  HWND owner;
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show;
  bool opened;  // handed to xdg-open on a desktop
};

struct WsTrayState {
  bool present;
  HWND hwnd;
  UINT id;
  UINT flags;
  UINT callback;
  HICON icon;
  int icon_resource;  // resource id of the icon, 0 when not from the resources
  std::u16string tip;
};

struct WsMenuShown {
  HWND owner;
  int x, y;
  UINT flags;
  std::vector<std::u16string> texts;  // separators as empty texts
  std::vector<UINT> ids;              // 0 for separators
  UINT chosen;                        // 0 when dismissed
};

struct WsSaveDialog {
  HWND owner;
  std::u16string initial;  // the file-name buffer as given
  DWORD flags;
  bool owner_disabled;     // the owner was disabled while it ran
  bool accepted;
  std::u16string result;
};

// A reason a window gave for holding the end of the session (ShutdownBlockReasonCreate),
// and whether it has taken it back since (ShutdownBlockReasonDestroy).
struct WsShutdownHold {
  HWND hwnd;
  std::u16string reason;
  bool released;
};

// Clears the script and every record, restores a 1024 x 768 screen, the cursor at (0, 0)
// and stops addresses from being handed to a desktop.
void ws_driver_reset();
// Appends steps; returns 0, or -1 with *error set when a step cannot be read.
int ws_script(const char* steps, std::string* error);
// Appends a step that calls fn(context) on the thread that reaches it.
void ws_script_call(void (*fn)(void* context), void* context);
int ws_script_pending();

std::vector<WsMessageBox> ws_message_boxes();
std::vector<WsShellCall> ws_shell_calls();
WsTrayState ws_tray();
std::vector<WsMenuShown> ws_menus_shown();
std::vector<WsSaveDialog> ws_save_dialogs();
std::vector<WsShutdownHold> ws_shutdown_holds();

// The system's side of the end of a session, from any thread: WM_QUERYENDSESSION (with
// `reason` as lParam, ENDSESSION_LOGOFF for a logoff) is sent to every top-level window,
// then WM_ENDSESSION with wParam TRUE when none refused, FALSE otherwise. Returns 1 when
// the session ends, 0 when a window refused; the process is left running either way.
int ws_end_session(LPARAM reason);
// The taskbar starts again: every tray icon is removed (the old taskbar took them along)
// and the registered "TaskbarCreated" message is posted to every top-level window.
void ws_restart_taskbar();

void ws_set_screen_size(int width, int height);
// The screen's DPI as windows and device contexts report it (96, that is 100 %, by default).
// Nothing is scaled by the window system itself: only what a program scales by it.
void ws_set_screen_dpi(int dpi);
// The cursor shown now as its IDC_* number (32512 arrow, 32649 hand).
int ws_cursor_shape();
// A pixel of a window in its client coordinates, as a COLORREF; CLR_INVALID outside.
COLORREF ws_client_pixel(HWND hwnd, int x, int y);
// Handles every pending paint of the calling thread's windows.
void ws_flush_paint();
// Replaces the embedded resources by a compiled resource file (.res) read from disk;
// nullptr goes back to the embedded ones. Returns 0 or -1 with *error set.
int ws_use_res_file(const char* path, std::string* error);
// Turns the one-line reports on stderr (message boxes, opened addresses, answers) on or off.
void ws_set_reports(bool on);
