// Temporary definitions for the calls not written yet; each goes as its real one lands.
#include "winapi_posix.h"

ATOM RegisterClassW(const WNDCLASSW* wc) { return {}; }
ATOM RegisterClassExW(const WNDCLASSEXW* wc) { return {}; }
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance) { return {}; }
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* out) { return {}; }
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) { return {}; }
BOOL DestroyWindow(HWND hwnd) { return {}; }
BOOL IsWindow(HWND hwnd) { return {}; }
BOOL IsWindowVisible(HWND hwnd) { return {}; }
BOOL IsWindowEnabled(HWND hwnd) { return {}; }
BOOL IsIconic(HWND hwnd) { return {}; }
BOOL EnableWindow(HWND hwnd, BOOL enable) { return {}; }
BOOL ShowWindow(HWND hwnd, int command) { return {}; }
BOOL UpdateWindow(HWND hwnd) { return {}; }
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) { return {}; }
BOOL ValidateRect(HWND hwnd, const RECT* rect) { return {}; }
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return {}; }
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return {}; }
LONG GetWindowLongW(HWND hwnd, int index) { return {}; }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) { return {}; }
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return {}; }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return {}; }
DWORD GetClassLongW(HWND hwnd, int index) { return {}; }
DWORD SetClassLongW(HWND hwnd, int index, LONG value) { return {}; }
ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) { return {}; }
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) { return {}; }
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) { return {}; }
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity) { return {}; }
int GetWindowTextLengthW(HWND hwnd) { return {}; }
int GetClassNameW(HWND hwnd, LPWSTR buffer, int capacity) { return {}; }
BOOL GetClientRect(HWND hwnd, LPRECT rect) { return {}; }
BOOL GetWindowRect(HWND hwnd, LPRECT rect) { return {}; }
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) { return {}; }
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) { return {}; }
BOOL ClientToScreen(HWND hwnd, LPPOINT point) { return {}; }
BOOL ScreenToClient(HWND hwnd, LPPOINT point) { return {}; }
HWND GetParent(HWND hwnd) { return {}; }
HWND GetAncestor(HWND hwnd, UINT flags) { return {}; }
HWND GetWindow(HWND hwnd, UINT command) { return {}; }
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) { return {}; }
HWND WindowFromPoint(POINT point) { return {}; }
int GetDlgCtrlID(HWND hwnd) { return {}; }
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) { return {}; }
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last) { return {}; }
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) { return {}; }
BOOL TranslateMessage(const MSG* msg) { return {}; }
LRESULT DispatchMessageW(const MSG* msg) { return {}; }
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return {}; }
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return {}; }
void PostQuitMessage(int exit_code) {}
BOOL WaitMessage() { return {}; }
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) { return {}; }
BOOL KillTimer(HWND hwnd, UINT_PTR id) { return {}; }
HWND SetFocus(HWND hwnd) { return {}; }
HWND GetFocus() { return {}; }
HWND GetActiveWindow() { return {}; }
HWND SetActiveWindow(HWND hwnd) { return {}; }
BOOL SetForegroundWindow(HWND hwnd) { return {}; }
HWND GetForegroundWindow() { return {}; }
HWND SetCapture(HWND hwnd) { return {}; }
BOOL ReleaseCapture() { return {}; }
HWND GetCapture() { return {}; }
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT event) { return {}; }
BOOL GetCursorPos(LPPOINT point) { return {}; }
BOOL SetCursorPos(int x, int y) { return {}; }
HCURSOR SetCursor(HCURSOR cursor) { return {}; }
HCURSOR GetCursor() { return {}; }
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return {}; }
int GetSystemMetrics(int index) { return {}; }
DWORD GetSysColor(int index) { return {}; }
HBRUSH GetSysColorBrush(int index) { return {}; }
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
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags) { return {}; }
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) { return {}; }
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) { return {}; }
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) { return {}; }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return {}; }
DWORD CommDlgExtendedError() { return {}; }
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) { return {}; }
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) { return {}; }
HDC GetDC(HWND hwnd) { return {}; }
int ReleaseDC(HWND hwnd, HDC hdc) { return {}; }
HDC CreateCompatibleDC(HDC hdc) { return {}; }
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const void* mode) { return {}; }
BOOL DeleteDC(HDC hdc) { return {}; }
int GetDeviceCaps(HDC hdc, int index) { return {}; }
HGDIOBJ GetStockObject(int index) { return {}; }
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) { return {}; }
BOOL DeleteObject(HGDIOBJ object) { return {}; }
int GetObjectW(HGDIOBJ object, int size, LPVOID out) { return {}; }
HBRUSH CreateSolidBrush(COLORREF color) { return {}; }
HPEN CreatePen(int style, int width, COLORREF color) { return {}; }
HFONT CreateFontIndirectW(const LOGFONTW* font) { return {}; }
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face) { return {}; }
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) { return {}; }
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage) { return {}; }
COLORREF SetTextColor(HDC hdc, COLORREF color) { return {}; }
COLORREF GetTextColor(HDC hdc) { return {}; }
COLORREF SetBkColor(HDC hdc, COLORREF color) { return {}; }
COLORREF GetBkColor(HDC hdc) { return {}; }
int SetBkMode(HDC hdc, int mode) { return {}; }
int GetBkMode(HDC hdc) { return {}; }
UINT SetTextAlign(HDC hdc, UINT align) { return {}; }
UINT GetTextAlign(HDC hdc) { return {}; }
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) { return {}; }
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) { return {}; }
BOOL LineTo(HDC hdc, int x, int y) { return {}; }
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) { return {}; }
COLORREF GetPixel(HDC hdc, int x, int y) { return {}; }
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) { return {}; }
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) { return {}; }
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) { return {}; }
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int length) { return {}; }
int DrawTextW(HDC hdc, LPCWSTR text, int length, LPRECT rect, UINT format) { return {}; }
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, LPSIZE size) { return {}; }
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) { return {}; }
int zelk_save_window_png(HWND hwnd, const char* path_utf8) { return {}; }
