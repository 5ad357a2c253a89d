// A small program for the script test: asks a question, runs the plain installation dialog
// from the embedded zelk.rc and ends with a code made of the answers, so a test can play it
// through ZELK_UI_SCRIPT as a real process.
#include "winapi.h"

namespace {
int commands = 0;
INT_PTR probe_proc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    ShowWindow(h, SW_SHOWNORMAL);
    return TRUE;
  }
  if (m == WM_COMMAND) {
    commands++;
    if (LOWORD(w) == IDOK) EndDialog(h, IsDlgButtonChecked(h, 1009) ? 20 : 10);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

int main() {
  int answer = MessageBoxW(nullptr, TEXT("是否继续？"), TEXT("确认"), MB_YESNO | MB_DEFBUTTON2);
  INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(137), nullptr, probe_proc, 0);
  // answer (6 or 7) + dialog result (10 or 20) + the number of commands beyond the first.
  return answer + (int)result + (commands - 1) * 100;
}
