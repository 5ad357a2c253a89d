// The shell's part: the notification-area icon (its state kept for tests), opening addresses
// (recorded, and on a desktop handed to xdg-open) and the common save-file dialog (answered
// by the UI driver's script, else by its default button, Save with the name as given).
#include <spawn.h>
#include <sys/wait.h>
#include <cstdlib>
#include <thread>
#include "ws_internal.h"

extern char** environ;

namespace ws {
std::vector<TrayIcon>& tray_icons() {
  static auto* t = new std::vector<TrayIcon>;
  return *t;
}
}  // namespace ws

using namespace ws;

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data) return FALSE;
  Guard g(lock());
  auto& icons = tray_icons();
  auto it = icons.begin();
  for (; it != icons.end(); ++it)
    if (it->hwnd == data->hWnd && it->id == data->uID) break;
  auto apply = [&](TrayIcon& t) {
    if (data->uFlags & NIF_MESSAGE) t.callback = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) t.icon = data->hIcon;
    if (data->uFlags & NIF_TIP) t.tip = Text(data->szTip);
    t.flags |= data->uFlags;
  };
  switch (message) {
    case NIM_ADD: {
      if (it != icons.end()) return FALSE;
      TrayIcon t;
      t.hwnd = data->hWnd;
      t.id = data->uID;
      apply(t);
      icons.push_back(t);
      g.unlock();
      driver_print("tray icon added: " + to_utf8(Text(data->szTip)));
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == icons.end()) return FALSE;
      apply(*it);
      return TRUE;
    case NIM_DELETE:
      if (it == icons.end()) return FALSE;
      icons.erase(it);
      g.unlock();
      driver_print("tray icon removed");
      return TRUE;
  }
  return FALSE;
}

WsTrayState ws_tray() {
  Guard g(lock());
  auto& icons = tray_icons();
  if (icons.empty()) return WsTrayState{false, nullptr, 0, 0, 0, nullptr, 0, {}};
  const TrayIcon& t = icons.back();
  Icon* ic = get<Icon>(t.icon);
  return WsTrayState{true, t.hwnd, t.id, t.flags, t.callback, t.icon, ic ? ic->resource_id : 0, t.tip};
}

namespace {
bool desktop_open_allowed() {
  if (getenv("ZELK_UI_SCRIPT") || getenv("ZELK_NO_OPEN")) return false;
  return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
}
bool& open_disabled() {
  static bool off = false;
  return off;
}
}  // namespace

void ws_shell_open_disabled(bool off) { open_disabled() = off; }

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show) {
  if (!file || !*file) return (HINSTANCE)(uintptr_t)2;  // file not found
  WsShellCall call{owner, text_of(verb), text_of(file), text_of(parameters), text_of(directory), show, false};
  std::string target = to_utf8(call.file);
  if (!open_disabled() && desktop_open_allowed()) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
      call.opened = true;
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
  }
  record_shell_call(call);
  driver_print("open " + target + (call.opened ? " (xdg-open)" : ""));
  return (HINSTANCE)(uintptr_t)33;
}

namespace {
DWORD last_dialog_error = 0;
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    last_dialog_error = 0xFFFF;
    return FALSE;
  }
  last_dialog_error = 0;
  WsSaveDialog rec{ofn->hwndOwner, text_of(ofn->lpstrFile), ofn->Flags, false, false, {}};
  // The owner is disabled while a common dialog runs, as the system does.
  bool owner_was_enabled = ofn->hwndOwner && IsWindowEnabled(ofn->hwndOwner);
  if (owner_was_enabled) EnableWindow(ofn->hwndOwner, FALSE);
  rec.owner_disabled = ofn->hwndOwner && !IsWindowEnabled(ofn->hwndOwner);
  Text path;
  int answer = driver_answer_save(&path);
  if (answer < 0) {
    // The default button: Save, with the name in the box.
    path = rec.initial;
    answer = path.empty() ? 0 : 1;
  }
  if (owner_was_enabled) EnableWindow(ofn->hwndOwner, TRUE);
  if (answer == 1 && path.size() + 1 > ofn->nMaxFile) {
    last_dialog_error = 0x3003;  // the buffer is too small
    answer = 0;
  }
  rec.accepted = answer == 1;
  if (rec.accepted) {
    lstrcpynW(ofn->lpstrFile, path.c_str(), (int)ofn->nMaxFile);
    size_t slash = path.find_last_of(u"\\/");
    ofn->nFileOffset = (WORD)(slash == Text::npos ? 0 : slash + 1);
    size_t dot = path.find_last_of(u'.');
    ofn->nFileExtension = (WORD)(dot == Text::npos || dot < ofn->nFileOffset ? path.size() : dot + 1);
    rec.result = path;
  }
  record_save(rec);
  driver_print("save dialog: " + to_utf8(rec.initial) + " -> " + (rec.accepted ? to_utf8(path) : std::string("cancelled")));
  return rec.accepted ? TRUE : FALSE;
}

DWORD CommDlgExtendedError() { return last_dialog_error; }
