// Temporary definitions for the calls not written yet; each goes as its real one lands.
#include "winapi_posix.h"

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC proc, LPARAM param) { return {}; }
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC proc, LPARAM param) { return {}; }
BOOL EndDialog(HWND dialog, INT_PTR result) { return {}; }
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) { return {}; }
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) { return {}; }
HWND GetDlgItem(HWND dialog, int id) { return {}; }
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) { return {}; }
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity) { return {}; }
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wparam, LPARAM lparam) { return {}; }
BOOL CheckDlgButton(HWND dialog, int id, UINT check) { return {}; }
UINT IsDlgButtonChecked(HWND dialog, int id) { return {}; }
BOOL MapDialogRect(HWND dialog, LPRECT rect) { return {}; }
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) { return {}; }
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return {}; }
void InitCommonControls() {}
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) { return {}; }
HMENU CreatePopupMenu() { return {}; }
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) { return {}; }
HMENU GetSubMenu(HMENU menu, int position) { return {}; }
int GetMenuItemCount(HMENU menu) { return {}; }
UINT GetMenuItemID(HMENU menu, int position) { return {}; }
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info) { return {}; }
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info) { return {}; }
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* exclude) { return {}; }
BOOL DestroyMenu(HMENU menu) { return {}; }
BOOL IsMenu(HMENU menu) { return {}; }
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return {}; }
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) { return {}; }
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) { return {}; }
BOOL DestroyIcon(HICON icon) { return {}; }
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) { return {}; }
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) { return {}; }
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) { return {}; }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return {}; }
DWORD CommDlgExtendedError() { return {}; }
