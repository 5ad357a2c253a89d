// Mouse and keyboard input from the UI driver: raw events wait in one queue and are routed
// when a thread takes them (hit testing with WM_NCHITTEST, capture, WM_SETCURSOR before
// each mouse message, leave notices), plus focus, activation, the cursor, system metrics
// and system colours.
#include <algorithm>
#include "os_clock.h"
#include "ws_internal.h"

namespace ws {

POINT cursor_pos{0, 0};
int& screen_width() {
  static int w = 1024;
  return w;
}
int& screen_height() {
  static int h = 768;
  return h;
}
int& screen_dpi() {
  static int dpi = 96;
  return dpi;
}

namespace {

struct RawInput {
  enum { mouse, move, key, character } type;
  UINT msg = 0;
  POINT pt{0, 0};
  UINT vk = 0;
  bool alt = false;
  bool dbl = false;
  HWND target = nullptr;
  WCHAR ch = 0;
};

std::deque<RawInput>& raw() {
  static auto* r = new std::deque<RawInput>;
  return *r;
}

HWND tracked_leave = nullptr;
HWND foreground = nullptr;
HCURSOR current_cursor = nullptr;
WPARAM buttons_down = 0;

// The deepest enabled, visible window under a screen point whose hit test is not
// transparent, searched from the top of the z-order.
HWND hit_child(HWND parent, POINT screen, int* hit) {
  Window* pw = window(parent);
  if (!pw) return nullptr;
  std::vector<HWND> kids = pw->children;
  for (HWND c : kids) {
    if (!IsWindowVisible(c)) continue;
    RECT r;
    GetWindowRect(c, &r);
    if (!PtInRect(&r, screen)) continue;
    if (!IsWindowEnabled(c)) {
      *hit = HTCLIENT;
      return parent;  // a disabled control gives its input to nobody but the parent
    }
    int h = (int)SendMessageW(c, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (h == HTTRANSPARENT) continue;
    HWND deeper = hit_child(c, screen, hit);
    if (deeper) return deeper;
    *hit = h;
    return c;
  }
  return nullptr;
}

HWND hit_test(POINT screen, int* hit) {
  *hit = HTNOWHERE;
  std::vector<HWND> t = top_level_windows();
  // The latest shown top-level window lies on top.
  std::vector<HWND> order;
  if (foreground && window(foreground)) order.push_back(foreground);
  for (auto it = t.rbegin(); it != t.rend(); ++it)
    if (*it != foreground) order.push_back(*it);
  for (HWND top : order) {
    if (!IsWindowVisible(top) || IsIconic(top)) continue;
    RECT r;
    GetWindowRect(top, &r);
    if (!PtInRect(&r, screen)) continue;
    // A disabled window (the owner of a modal dialog) takes no mouse input.
    if (!IsWindowEnabled(top)) return nullptr;
    HWND child = hit_child(top, screen, hit);
    if (child) return child;
    *hit = (int)SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    return top;
  }
  return nullptr;
}

LPARAM client_point(HWND h, POINT screen) {
  POINT p = screen;
  ScreenToClient(h, &p);
  return MAKELPARAM(p.x, p.y);
}

void leave_check(HWND now_over, int hit) {
  if (!tracked_leave) return;
  if (tracked_leave == now_over && hit == HTCLIENT) return;
  HWND h = tracked_leave;
  tracked_leave = nullptr;
  if (window(h)) PostMessageW(h, WM_MOUSELEAVE, 0, 0);
}

}  // namespace

void mouse_left_window(HWND hwnd) {
  if (tracked_leave == hwnd) tracked_leave = nullptr;
  if (foreground == hwnd) foreground = nullptr;
}

void input_mouse(UINT button_msg, POINT screen, bool dblclk_allowed) {
  Guard g(lock());
  RawInput r;
  r.type = RawInput::mouse;
  r.msg = button_msg;
  r.pt = screen;
  r.dbl = dblclk_allowed;
  raw().push_back(r);
  for (HWND t : top_level_windows()) wake(window(t)->queue);
}

void input_move(POINT screen) {
  Guard g(lock());
  RawInput r;
  r.type = RawInput::move;
  r.pt = screen;
  raw().push_back(r);
  for (HWND t : top_level_windows()) wake(window(t)->queue);
}

void input_key(UINT vk, bool alt, HWND target) {
  Guard g(lock());
  RawInput r;
  r.type = RawInput::key;
  r.vk = vk;
  r.alt = alt;
  r.target = target;
  raw().push_back(r);
  for (HWND t : top_level_windows()) wake(window(t)->queue);
}

void input_char(WCHAR ch, HWND target) {
  Guard g(lock());
  RawInput r;
  r.type = RawInput::character;
  r.ch = ch;
  r.target = target;
  raw().push_back(r);
}

HWND keyboard_target() {
  Guard g(lock());
  if (foreground) {
    Window* f = window(foreground);
    if (f && IsWindowVisible(foreground)) {
      HWND focus = f->queue->focus;
      if (focus && window(focus)) return focus;
      return foreground;
    }
  }
  return nullptr;
}

void activate_window(HWND hwnd, bool activate) {
  Window* w = window(hwnd);
  if (!w) return;
  ThreadQueue* q = w->queue;
  if (activate) {
    if (q->active == hwnd && foreground == hwnd) return;
    HWND old = q->active;
    q->active = hwnd;
    foreground = hwnd;
    if (old && old != hwnd && window(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)hwnd);
    SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
  } else {
    if (q->active != hwnd) return;
    q->active = nullptr;
    if (foreground == hwnd) foreground = nullptr;
    SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    // Focus inside the window goes with it.
    HWND f = q->focus;
    while (f && window(f)) {
      if (f == hwnd) {
        q->focus = nullptr;
        break;
      }
      f = window(f)->parent;
    }
    // Another visible window of the thread takes over, as the system would.
    std::vector<HWND> t = top_level_windows();
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      Window* o = window(*it);
      if (*it != hwnd && o && o->queue == q && IsWindowVisible(*it) && !o->minimized &&
          IsWindowEnabled(*it)) {
        activate_window(*it, true);
        break;
      }
    }
  }
}

// Takes the next raw input event and turns it into a message for a window of this thread.
bool next_input(ThreadQueue* q, MSG* msg) {
  RawInput r;
  {
    Guard g(lock());
    if (raw().empty()) return false;
    r = raw().front();
    raw().pop_front();
  }
  msg->time = os_tick();
  msg->pt = cursor_pos;
  if (r.type == RawInput::key || r.type == RawInput::character) {
    HWND target = r.target ? r.target : keyboard_target();
    if (!target || !window(target)) return false;
    if (r.type == RawInput::character) {
      PostMessageW(target, WM_CHAR, r.ch, 1);
      return false;
    }
    LPARAM lp = 1 | (r.alt ? (1 << 29) : 0);
    UINT down = r.alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    UINT up = r.alt ? WM_SYSKEYUP : WM_KEYUP;
    Window* tw = window(target);
    if (tw->queue != q) {
      PostMessageW(target, down, r.vk, lp);
      PostMessageW(target, up, r.vk, lp | (1u << 30) | (1u << 31));
      return false;
    }
    // The press is taken now; the release waits in the queue behind it.
    PostMessageW(target, up, r.vk, lp | (1u << 30) | (1u << 31));
    *msg = MSG{target, down, r.vk, lp, os_tick(), cursor_pos};
    return true;
  }
  cursor_pos = r.pt;
  HWND target;
  int hit = HTCLIENT;
  HWND capture = q->capture && window(q->capture) ? q->capture : nullptr;
  if (capture) {
    target = capture;
  } else {
    target = hit_test(r.pt, &hit);
  }
  if (r.type == RawInput::move) leave_check(target, hit);
  if (!target) return false;
  UINT m = r.type == RawInput::move ? WM_MOUSEMOVE : r.msg;
  if (m == WM_LBUTTONDOWN && r.dbl) {
    Window* w = window(target);
    if (w && (w->cls->style & CS_DBLCLKS)) m = WM_LBUTTONDBLCLK;
  }
  if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) buttons_down |= MK_LBUTTON;
  if (m == WM_LBUTTONUP) buttons_down &= ~MK_LBUTTON;
  if (m == WM_RBUTTONDOWN) buttons_down |= MK_RBUTTON;
  if (m == WM_RBUTTONUP) buttons_down &= ~MK_RBUTTON;
  if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN) {
    HWND root = root_of(target);
    if (root && GetForegroundWindow() != root && IsWindowEnabled(root)) activate_window(root, true);
  }
  Window* tw = window(target);
  if (!tw) return false;
  if (!capture) SendMessageW(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(hit, m));
  if (!window(target)) return false;
  if (hit != HTCLIENT && !capture) return false;  // the frame and caption act on nothing here
  LPARAM lp = client_point(target, r.pt);
  if (tw->queue != q) {
    PostMessageW(target, m, buttons_down, lp);
    return false;
  }
  *msg = MSG{target, m, buttons_down, lp, os_tick(), cursor_pos};
  return true;
}

}  // namespace ws

using namespace ws;

HWND SetFocus(HWND hwnd) {
  ThreadQueue* q = current_queue();
  HWND old = q->focus;
  if (hwnd && !window(hwnd)) return nullptr;
  if (old == hwnd) return old;
  q->focus = hwnd;
  if (old && window(old)) SendMessageW(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
  if (hwnd && window(hwnd) && q->focus == hwnd) SendMessageW(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

HWND GetFocus() { return current_queue()->focus; }
HWND GetActiveWindow() { return current_queue()->active; }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = current_queue()->active;
  activate_window(hwnd, true);
  return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!window(hwnd)) return FALSE;
  activate_window(root_of(hwnd), true);
  return TRUE;
}

HWND GetForegroundWindow() {
  Guard g(lock());
  return window(foreground) ? foreground : nullptr;
}

HWND WindowFromPoint(POINT p) {
  int hit;
  return hit_test(p, &hit);
}

HWND SetCapture(HWND hwnd) {
  ThreadQueue* q = current_queue();
  HWND old = q->capture;
  q->capture = window(hwnd) ? hwnd : nullptr;
  return old;
}

BOOL ReleaseCapture() {
  ThreadQueue* q = current_queue();
  HWND old = q->capture;
  q->capture = nullptr;
  if (old && window(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return current_queue()->capture; }

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT e) {
  if (!e) return FALSE;
  if (e->dwFlags & TME_QUERY) {
    e->dwFlags = tracked_leave ? TME_LEAVE : 0;
    e->hwndTrack = tracked_leave;
    return TRUE;
  }
  if (!window(e->hwndTrack)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (e->dwFlags & TME_CANCEL) {
    if (tracked_leave == e->hwndTrack) tracked_leave = nullptr;
    return TRUE;
  }
  if (!(e->dwFlags & TME_LEAVE)) return TRUE;
  // A leave notice comes at once if the mouse is not over the window now.
  RECT r;
  GetWindowRect(e->hwndTrack, &r);
  if (!PtInRect(&r, cursor_pos)) {
    PostMessageW(e->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  if (tracked_leave && tracked_leave != e->hwndTrack && window(tracked_leave))
    PostMessageW(tracked_leave, WM_MOUSELEAVE, 0, 0);
  tracked_leave = e->hwndTrack;
  return TRUE;
}

BOOL GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  *p = cursor_pos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  cursor_pos = POINT{x, y};
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance || !IS_INTRESOURCE(name)) return nullptr;
  int id = (int)(uintptr_t)name;
  // System cursors are shared: one handle per shape.
  static std::vector<HCURSOR>* made = new std::vector<HCURSOR>;
  Guard g(lock());
  for (HCURSOR c : *made)
    if (get<Cursor>(c)->system_id == id) return c;
  if (id < 32512 || id > 32651) return nullptr;
  Cursor* c = new Cursor;
  c->stock = true;
  c->system_id = id;
  HCURSOR h = (HCURSOR)add_object(c);
  made->push_back(h);
  return h;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = current_cursor;
  current_cursor = cursor;
  return old;
}

HCURSOR GetCursor() { return current_cursor; }

int ws_cursor_shape() {
  Cursor* c = get<Cursor>(current_cursor);
  return c ? c->system_id : 32512;
}

void ws_set_screen_size(int width, int height) {
  Guard g(lock());
  screen_width() = width;
  screen_height() = height;
}

void ws_set_screen_dpi(int dpi) {
  Guard g(lock());
  screen_dpi() = dpi > 0 ? dpi : 96;
}

// One screen, one DPI, for every window.
int ui_window_dpi(HWND) {
  Guard g(lock());
  return screen_dpi();
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return screen_width();
    case SM_CYSCREEN: return screen_height();
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
  }
  return 0;
}

// The classic system colours.
DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_MENUTEXT:
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_BTNFACE:
    case COLOR_MENU: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_CAPTIONTEXT: return RGB(255, 255, 255);
    case COLOR_ACTIVECAPTION: return RGB(0, 84, 166);
    case COLOR_INACTIVECAPTION: return RGB(191, 205, 219);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_HOTLIGHT: return RGB(0, 102, 204);
    case COLOR_INFOBK: return RGB(255, 255, 225);
  }
  return RGB(192, 192, 192);
}

HBRUSH GetSysColorBrush(int index) {
  static HBRUSH brushes[32] = {};
  if (index < 0 || index >= 32) return nullptr;
  Guard g(lock());
  if (!brushes[index]) {
    Brush* b = new Brush;
    b->stock = true;
    b->color = GetSysColor(index);
    brushes[index] = (HBRUSH)add_object(b);
  }
  return brushes[index];
}
