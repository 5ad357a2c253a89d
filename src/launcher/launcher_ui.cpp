// The start-up sequence's own window-system calls: its error message boxes and the release
// of the OEM handles and of the plain installation dialog's brush.
#include "launcher_ui.h"
#include "winapi.h"

void show_launcher_error(const wchar16* text) {
  MessageBoxW(nullptr, text, ZTEXT("错误"), MB_OK | MB_ICONERROR);
}

void release_oem_handles(LauncherState* state) {
  if (state->oem_picture) DeleteObject(static_cast<HGDIOBJ>(state->oem_picture));
  if (state->oem_icon_large) DestroyIcon(static_cast<HICON>(state->oem_icon_large));
  if (state->oem_icon_small) DestroyIcon(static_cast<HICON>(state->oem_icon_small));
  state->oem_picture = nullptr;
  state->oem_icon_large = nullptr;
  state->oem_icon_small = nullptr;
}

void release_dialog_brush(LauncherState* state) {
  if (state->dialog_brush) DeleteObject(static_cast<HGDIOBJ>(state->dialog_brush));
  state->dialog_brush = nullptr;
}
