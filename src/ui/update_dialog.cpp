// The update progress dialog (template 204): branded from the OEM block, polled every 33 ms.
#include "update_dialog.h"

#include "launcher_state.h"
#include "resource.h"
#include "session_end.h"
#include "status_animation.h"
#include "status_board.h"
#include "text16.h"

namespace {

constexpr UINT_PTR UPDATE_TIMER = 1;
constexpr UINT UPDATE_TICK_MS = 33;

// The dialog's own tick counter for the dots (the status window has its own).
int32_t dialog_ticks = 0;

void on_init(HWND dialog) {
  const LauncherState& s = launcher_state;
  SetClassLongPtrW(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(s.oem_icon_large));
  SetClassLongPtrW(dialog, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(s.oem_icon_small));
  SetWindowTextW(dialog, s.oem_name);
  SendDlgItemMessageW(dialog, IDC_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s.oem_picture));
  SetDlgItemTextW(dialog, IDC_ITEM_NAME, s.link_name);
  dialog_ticks = 0;
  SetTimer(dialog, UPDATE_TIMER, UPDATE_TICK_MS, nullptr);
  ShowWindow(dialog, s.show_flag);
}

void on_timer(HWND dialog) {
  advance_dots(&dialog_ticks);
  int32_t code = status_code();
  if (code > 100) {
    code = 100;
    EnableWindow(GetDlgItem(dialog, IDC_CANCEL), FALSE);
  }
  // A failure ends the dialog, but this tick still shows the last text and position.
  if (code < 0) EndDialog(dialog, 1);

  WCHAR shown[21];
  if (GetDlgItemTextW(dialog, IDC_STATUS_TEXT, shown, 21) <= 0) shown[0] = 0;
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  if (text16_cmp(shown, text) != 0) SetDlgItemTextW(dialog, IDC_STATUS_TEXT, text);

  WCHAR dots[DOTS_WIDTH + 1];
  format_dots(dots, false);
  SetDlgItemTextW(dialog, IDC_STATUS_DOTS, dots);
  SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, (WPARAM)code, 0);
  ui_mirror_progress(code, text);
  if (code == 100) EndDialog(dialog, 0);
}

}  // namespace

void confirm_exit(HWND dialog) {
  if (MessageBoxW(dialog, TEXT("是否退出？"), TEXT("确认"), MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
  EndDialog(dialog, 0);
  ExitProcess(2);
}

INT_PTR CALLBACK update_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      on_init(dialog);
      break;
    case WM_TIMER:
      if (wparam == UPDATE_TIMER) on_timer(dialog);
      break;
    case WM_COMMAND:
      // Escape arrives as command 2, which is not ours and so does nothing.
      if (LOWORD(wparam) == IDC_CANCEL) confirm_exit(dialog);
      break;
    case WM_CLOSE:
      confirm_exit(dialog);
      break;
    case WM_DESTROY:
      KillTimer(dialog, UPDATE_TIMER);
      break;
    case WM_QUERYENDSESSION:
      // A dialog procedure answers through its message result.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, session_query_end(dialog));
      return TRUE;
    case WM_ENDSESSION:
      session_end(dialog, wparam != 0);
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

int run_update_dialog() {
  // The progress bar's class comes from the common controls; make sure it is registered.
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  DialogBoxParamW(reinterpret_cast<HINSTANCE>(launcher_state.instance), MAKEINTRESOURCEW(IDD_UPDATE), nullptr,
                  update_dialog_proc, 0);
  return 1;
}
