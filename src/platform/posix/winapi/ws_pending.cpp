// Temporary internal pieces until windows and input land.
#include "ws_internal.h"
namespace ws {
POINT cursor_pos{0, 0};
int& screen_width() { static int w = 1024; return w; }
int& screen_height() { static int h = 768; return h; }
std::vector<TrayIcon>& tray_icons() { static auto* t = new std::vector<TrayIcon>; return *t; }
Window* window(HWND) { return nullptr; }
HWND root_of(HWND h) { return h; }
std::vector<HWND> top_level_windows() { return {}; }
void input_mouse(UINT, POINT, bool) {}
void input_move(POINT) {}
void input_key(UINT, bool, HWND) {}
void input_char(WCHAR, HWND) {}
Window::Window() : Object(Kind::window) {}
Window::~Window() {}
Menu::~Menu() {}
}
WsTrayState ws_tray() { return WsTrayState{}; }
void ws_set_screen_size(int w, int h) { ws::screen_width() = w; ws::screen_height() = h; }
int ws_cursor_shape() { return 32512; }
COLORREF ws_client_pixel(HWND, int, int) { return CLR_INVALID; }
void ws_flush_paint() {}
int ws_use_rc_file(const char*, std::string* error) { if (error) *error = "not yet"; return -1; }
