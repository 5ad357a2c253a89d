// Window classes and windows: creation and destruction with their message order, window
// procedures and subclassing through the window longs, geometry, visibility, the update
// region and painting, and the default window procedure.
#include <algorithm>
#include <cstring>
#include "ws_internal.h"

namespace ws {

Window::Window() : Object(Kind::window) {}
// A dialog's font lives as long as the dialog, however the dialog ends.
Window::~Window() {
  if (dialog && dialog->font) DeleteObject(dialog->font);
}

namespace {

std::vector<std::unique_ptr<WindowClass>>& classes() {
  static auto* c = new std::vector<std::unique_ptr<WindowClass>>;
  return *c;
}
std::vector<HWND>& tops() {
  static auto* t = new std::vector<HWND>;
  return *t;
}

Text class_key(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    if ((uintptr_t)name == 0x8002) return u"#32770";
    return u"#" + from_utf8(std::to_string((uintptr_t)name));
  }
  return Text(name);
}

bool same_name(const Text& a, const Text& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

ATOM atom_of(WindowClass* c) {
  auto& all = classes();
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].get() == c) return (ATOM)(0xC000 + i);
  return 0;
}

}  // namespace

WindowClass* find_class(const WCHAR* name) {
  Guard g(lock());
  register_system_classes();
  if (IS_INTRESOURCE(name) && (uintptr_t)name >= 0xC000) {
    size_t i = (uintptr_t)name - 0xC000;
    return i < classes().size() && classes()[i]->registered ? classes()[i].get() : nullptr;
  }
  Text key = class_key(name);
  for (auto& c : classes())
    if (c->registered && same_name(c->name, key)) return c.get();
  return nullptr;
}

ATOM add_class(const WNDCLASSEXW& wc, bool system) {
  Guard g(lock());
  if (!wc.lpszClassName || !wc.lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Text key = class_key(wc.lpszClassName);
  for (auto& c : classes())
    if (c->registered && same_name(c->name, key)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  auto c = std::make_unique<WindowClass>();
  c->name = key;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->cls_extra = wc.cbClsExtra;
  c->wnd_extra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->icon_small = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  c->system = system;
  classes().push_back(std::move(c));
  return atom_of(classes().back().get());
}

Window* window(HWND hwnd) {
  Window* w = get<Window>(hwnd);
  return w && w->alive ? w : nullptr;
}

HWND handle_of(const Window* w) { return (HWND)w->handle; }

HWND root_of(HWND hwnd) {
  Guard g(lock());
  Window* w = window(hwnd);
  while (w && w->parent) {
    Window* p = window(w->parent);
    if (!p) break;
    hwnd = w->parent;
    w = p;
  }
  return w ? hwnd : nullptr;
}

std::vector<HWND> top_level_windows() {
  Guard g(lock());
  std::vector<HWND> out;
  for (HWND h : tops())
    if (window(h)) out.push_back(h);
  return out;
}

std::vector<HWND> windows_of_thread(ThreadQueue* q) {
  Guard g(lock());
  std::vector<HWND> out;
  std::vector<HWND> stack;
  for (auto it = tops().rbegin(); it != tops().rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    HWND h = stack.back();
    stack.pop_back();
    Window* w = window(h);
    if (!w) continue;
    if (w->queue == q) out.push_back(h);
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Frame and caption sizes of the non-client area, in pixels.
void nonclient_metrics(DWORD style, DWORD ex_style, int* frame, int* caption) {
  *frame = 0;
  *caption = 0;
  if ((style & WS_CAPTION) == WS_CAPTION) {
    *frame = 3;
    *caption = 20;
  } else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
    *frame = 3;
  } else if (style & WS_BORDER) {
    *frame = 1;
  }
  if (style & WS_THICKFRAME) *frame += 1;
  if (ex_style & WS_EX_CLIENTEDGE) *frame += 2;
  else if (ex_style & WS_EX_STATICEDGE) *frame += 1;
}

RECT client_rect_in_window(const Window* w) {
  int frame, caption;
  nonclient_metrics(w->style, w->ex_style, &frame, &caption);
  RECT r{frame, frame + caption, (w->rect.right - w->rect.left) - frame,
         (w->rect.bottom - w->rect.top) - frame};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Position of the window's own top-left corner on its root's surface.
static POINT window_origin_on_surface(HWND hwnd) {
  Guard g(lock());
  POINT p{0, 0};
  Window* w = window(hwnd);
  while (w && w->parent) {
    Window* parent = window(w->parent);
    if (!parent) break;
    RECT pc = client_rect_in_window(parent);
    p.x += w->rect.left + pc.left;
    p.y += w->rect.top + pc.top;
    w = parent;
  }
  return p;
}

POINT client_origin_on_surface(HWND hwnd) {
  Guard g(lock());
  POINT p = window_origin_on_surface(hwnd);
  Window* w = window(hwnd);
  if (w) {
    RECT c = client_rect_in_window(w);
    p.x += c.left;
    p.y += c.top;
  }
  return p;
}

RECT visible_client_on_surface(HWND hwnd) {
  Guard g(lock());
  RECT out{0, 0, 0, 0};
  Window* w = window(hwnd);
  if (!w) return out;
  POINT o = client_origin_on_surface(hwnd);
  RECT c = client_rect_in_window(w);
  out = RECT{o.x, o.y, o.x + (c.right - c.left), o.y + (c.bottom - c.top)};
  HWND h = w->parent;
  while (Window* p = window(h)) {
    POINT po = client_origin_on_surface(h);
    RECT pc = client_rect_in_window(p);
    RECT pr{po.x, po.y, po.x + (pc.right - pc.left), po.y + (pc.bottom - pc.top)};
    IntersectRect(&out, &out, &pr);
    h = p->parent;
  }
  return out;
}

Surface* root_surface(HWND hwnd) {
  Guard g(lock());
  Window* r = window(root_of(hwnd));
  return r ? r->surface.get() : nullptr;
}

static void ensure_surface(Window* w) {
  if (w->parent) return;
  int width = std::max(1L, w->rect.right - w->rect.left);
  int height = std::max(1L, w->rect.bottom - w->rect.top);
  if (!w->surface) w->surface = std::make_unique<Surface>();
  if (w->surface->width != width || w->surface->height != height)
    w->surface->resize(width, height, 0xFFFFFF);
  w->nc_dirty = true;
}

void invalidate_tree(HWND hwnd, const RECT* rect, bool erase) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) return;
  RECT c = client_rect_in_window(w);
  RECT all{0, 0, c.right - c.left, c.bottom - c.top};
  RECT r = all;
  if (rect && !IntersectRect(&r, rect, &all)) return;
  if (IsRectEmpty(&r)) return;
  if (w->has_update) {
    w->update = RECT{std::min(w->update.left, r.left), std::min(w->update.top, r.top),
                     std::max(w->update.right, r.right), std::max(w->update.bottom, r.bottom)};
  } else {
    w->update = r;
  }
  w->has_update = true;
  w->update_erase = w->update_erase || erase;
  // Children are drawn over by the parent, so they paint again (no WS_CLIPCHILDREN here).
  for (HWND ch : w->children) {
    Window* cw = window(ch);
    if (!cw) continue;
    RECT cr = cw->rect;
    RECT overlap;
    if (IntersectRect(&overlap, &cr, &r)) {
      OffsetRect(&overlap, -cr.left, -cr.top);
      RECT cc = client_rect_in_window(cw);
      OffsetRect(&overlap, -cc.left, -cc.top);
      invalidate_tree(ch, &overlap, erase);
    }
  }
  wake(w->queue);
}

LRESULT call_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    Guard g(lock());
    Window* w = window(hwnd);
    if (!w) {
      // WM_NCDESTROY reaches a window that is already marked gone.
      Window* dead = get<Window>(hwnd);
      if (!dead || msg != WM_NCDESTROY) return 0;
      proc = dead->proc;
    } else {
      proc = w->proc;
    }
  }
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

}  // namespace ws

using namespace ws;

// ---- Classes ---------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc) return 0;
  return add_class(*wc, false);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) return 0;
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                 wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                 wc->lpszClassName, nullptr};
  return add_class(ex, false);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  Guard g(lock());
  WindowClass* c = find_class(name);
  if (!c || c->system) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  c->registered = false;
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, WNDCLASSEXW* out) {
  Guard g(lock());
  WindowClass* c = find_class(name);
  if (!c || !out) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style, c->proc, c->cls_extra, c->wnd_extra,
                     c->instance, c->icon, c->cursor, c->background, nullptr, name, c->icon_small};
  return TRUE;
}

// ---- Creation and destruction ---------------------------------------------------------------

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  WindowClass* cls = find_class(class_name);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  bool child = (style & WS_CHILD) != 0;
  if (child && !window(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 400;
    height = 300;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  Window* w = new Window;
  w->cls = cls;
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->instance = instance;
  w->proc = cls->proc;
  w->extra.assign((size_t)std::max(0, cls->wnd_extra), 0);
  w->queue = current_queue();
  w->rect = RECT{x, y, x + width, y + height};
  if (child) {
    w->parent = parent;
    w->id = (LONG_PTR)menu;
  } else {
    w->owner = parent ? root_of(parent) : nullptr;
    w->id = (LONG_PTR)menu;
  }
  HWND hwnd;
  {
    Guard g(lock());
    hwnd = (HWND)add_object(w);
    if (child) window(parent)->children.push_back(hwnd);
    else tops().push_back(hwnd);
    ensure_surface(w);
  }
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, (LONG)style,
                   window_name, class_name, ex_style};
  if (!call_proc(hwnd, WM_NCCREATE, 0, (LPARAM)&cs)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (call_proc(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!window(hwnd)) return nullptr;
  call_proc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  call_proc(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_VISIBLE) ShowWindow(hwnd, child ? SW_SHOWNA : SW_SHOW);
  return window(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* w = window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->queue != current_queue()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (w->destroying) return TRUE;
  w->destroying = true;
  if (!w->parent && (w->style & WS_VISIBLE)) ShowWindow(hwnd, SW_HIDE);
  // WM_DESTROY goes to the window before its children; WM_NCDESTROY after them.
  call_proc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  if (Window* again = window(hwnd)) children = again->children;
  for (HWND c : children) DestroyWindow(c);
  std::vector<HWND> owned;
  for (HWND t : top_level_windows()) {
    Window* tw = window(t);
    if (tw && tw->owner == hwnd) owned.push_back(t);
  }
  for (HWND t : owned) DestroyWindow(t);
  kill_window_timers(hwnd);
  remove_window_messages(hwnd);
  {
    Guard g(lock());
    Window* me = window(hwnd);
    if (me) {
      me->alive = false;
      if (me->parent)
        if (Window* p = window(me->parent)) {
          auto& v = p->children;
          v.erase(std::remove(v.begin(), v.end(), hwnd), v.end());
        }
      auto& t = tops();
      t.erase(std::remove(t.begin(), t.end(), hwnd), t.end());
      ThreadQueue* q = me->queue;
      if (q->focus == hwnd) q->focus = nullptr;
      if (q->capture == hwnd) q->capture = nullptr;
      if (q->active == hwnd) q->active = nullptr;
      mouse_left_window(hwnd);
    }
  }
  call_proc(hwnd, WM_NCDESTROY, 0, 0);
  remove_object(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return window(hwnd) != nullptr; }

BOOL IsWindowVisible(HWND hwnd) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) return FALSE;
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) break;
    w = window(w->parent);
  }
  return TRUE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = window(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND hwnd) {
  Window* w = window(hwnd);
  return w && w->minimized;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = window(hwnd);
  if (!w) return FALSE;
  BOOL was_disabled = (w->style & WS_DISABLED) != 0;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  if ((bool)was_disabled != !enable) {
    if (!enable && w->queue->focus == hwnd) w->queue->focus = nullptr;
    call_proc(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    invalidate_tree(hwnd, nullptr, true);
  }
  return was_disabled;
}

BOOL ShowWindow(HWND hwnd, int command) {
  Window* w = window(hwnd);
  if (!w) return FALSE;
  BOOL was_visible = (w->style & WS_VISIBLE) != 0;
  bool show = command != SW_HIDE;
  bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED ||
                  command == SW_SHOWMINNOACTIVE;
  bool restore = command == SW_SHOWNORMAL || command == SW_RESTORE || command == SW_SHOWDEFAULT;
  bool activate = !w->parent && (command == SW_SHOWNORMAL || command == SW_SHOW ||
                                 command == SW_RESTORE || command == SW_SHOWDEFAULT ||
                                 command == SW_SHOWMAXIMIZED);
  if (show != (bool)was_visible) {
    call_proc(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (!(w = window(hwnd))) return was_visible;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    if (show) {
      w->nc_dirty = true;
      invalidate_tree(hwnd, nullptr, true);
      if (!w->parent && !w->shown_once) {
        w->shown_once = true;
        driver_print("window \"" + to_utf8(w->text) + "\" shown at " + std::to_string(w->rect.left) + "," +
                     std::to_string(w->rect.top) + ", " + std::to_string(w->rect.right - w->rect.left) + " x " +
                     std::to_string(w->rect.bottom - w->rect.top));
      }
    } else if (w->parent) {
      // What the child covered shows again.
      HWND parent = w->parent;
      Window* p = window(parent);
      RECT r = w->rect;
      if (p) invalidate_tree(parent, &r, true);
    } else {
      activate_window(hwnd, false);
    }
  }
  if (!(w = window(hwnd))) return was_visible;
  if (minimize && !w->minimized) {
    w->minimized = true;
    activate_window(hwnd, false);
    call_proc(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  } else if (restore && w->minimized) {
    w->minimized = false;
    RECT c = client_rect_in_window(w);
    call_proc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
  }
  if (activate && window(hwnd) && IsWindowVisible(hwnd)) activate_window(hwnd, true);
  return was_visible;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = window(hwnd);
  if (!w) return FALSE;
  std::vector<HWND> order{hwnd};
  for (size_t i = 0; i < order.size(); i++) {
    Window* x = window(order[i]);
    if (!x) continue;
    for (HWND c : x->children) order.push_back(c);
  }
  for (HWND h : order) {
    Window* x = window(h);
    if (x && x->has_update && IsWindowVisible(h)) {
      if (x->parent || x->nc_dirty) paint_nonclient(h);
      call_proc(h, WM_PAINT, 0, 0);
    }
  }
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) return TRUE;
  if (!window(hwnd)) return FALSE;
  invalidate_tree(hwnd, rect, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  Window* w = window(hwnd);
  if (!w) return FALSE;
  w->has_update = false;
  w->update_erase = false;
  return TRUE;
}

// ---- Window longs and subclassing ------------------------------------------------------------------

static bool is_dialog(Window* w) { return w->dialog != nullptr; }

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_WNDPROC: return (LONG_PTR)w->proc;
    case GWL_HINSTANCE: return (LONG_PTR)w->instance;
    case GWL_HWNDPARENT: return (LONG_PTR)(w->parent ? w->parent : w->owner);
    case GWL_ID: return w->id;
    case GWL_STYLE: return (LONG_PTR)(int32_t)w->style;
    case GWL_EXSTYLE: return (LONG_PTR)(int32_t)w->ex_style;
    case GWL_USERDATA: return w->user_data;
  }
  if (is_dialog(w)) {
    if (index == DWLP_MSGRESULT) return w->dialog->msg_result;
    if (index == DWLP_DLGPROC) return (LONG_PTR)w->dialog->proc;
    if (index == DWLP_USER) return w->dialog->user;
  }
  if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWL_WNDPROC:
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = (LONG_PTR)w->proc;
      w->proc = (WNDPROC)value;
      return old;
    case GWL_HINSTANCE: old = (LONG_PTR)w->instance; w->instance = (HINSTANCE)value; return old;
    case GWL_ID: old = w->id; w->id = value; return old;
    case GWL_STYLE: old = (LONG_PTR)(int32_t)w->style; w->style = (DWORD)value; return old;
    case GWL_EXSTYLE: old = (LONG_PTR)(int32_t)w->ex_style; w->ex_style = (DWORD)value; return old;
    case GWL_USERDATA: old = w->user_data; w->user_data = value; return old;
    case GWL_HWNDPARENT:
      old = (LONG_PTR)w->owner;
      if (!w->parent) w->owner = (HWND)value;
      return old;
  }
  if (is_dialog(w)) {
    if (index == DWLP_MSGRESULT) { old = w->dialog->msg_result; w->dialog->msg_result = value; return old; }
    if (index == DWLP_DLGPROC) { old = (LONG_PTR)w->dialog->proc; w->dialog->proc = (DLGPROC)value; return old; }
    if (index == DWLP_USER) { old = w->dialog->user; w->dialog->user = value; return old; }
  }
  if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
    memcpy(&old, w->extra.data() + index, sizeof old);
    memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG GetWindowLongW(HWND hwnd, int index) { return (LONG)GetWindowLongPtrW(hwnd, index); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return (LONG)SetWindowLongPtrW(hwnd, index, (LONG_PTR)value);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) return 0;
  WindowClass* c = w->cls;
  switch (index) {
    case GCL_HICON: return (ULONG_PTR)c->icon;
    case GCL_HICONSM: return (ULONG_PTR)c->icon_small;
    case GCL_HCURSOR: return (ULONG_PTR)c->cursor;
    case GCL_HBRBACKGROUND: return (ULONG_PTR)c->background;
    case GCL_STYLE: return c->style;
    case GCL_WNDPROC: return (ULONG_PTR)c->proc;
    case GCL_CBWNDEXTRA: return (ULONG_PTR)c->wnd_extra;
    case GCL_CBCLSEXTRA: return (ULONG_PTR)c->cls_extra;
    case GCL_HMODULE: return (ULONG_PTR)c->instance;
  }
  return 0;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) return 0;
  WindowClass* c = w->cls;
  ULONG_PTR old = GetClassLongPtrW(hwnd, index);
  switch (index) {
    case GCL_HICON: c->icon = (HICON)value; break;
    case GCL_HICONSM: c->icon_small = (HICON)value; break;
    case GCL_HCURSOR: c->cursor = (HCURSOR)value; break;
    case GCL_HBRBACKGROUND: c->background = (HBRUSH)value; break;
    case GCL_STYLE: c->style = (UINT)value; break;
    case GCL_WNDPROC: c->proc = (WNDPROC)value; break;
    default: return 0;
  }
  // The caption shows the class icon.
  for (HWND t : tops())
    if (Window* tw = window(t))
      if (tw->cls == c) tw->nc_dirty = true;
  return old;
}

DWORD GetClassLongW(HWND hwnd, int index) { return (DWORD)GetClassLongPtrW(hwnd, index); }
DWORD SetClassLongW(HWND hwnd, int index, LONG value) {
  return (DWORD)SetClassLongPtrW(hwnd, index, (LONG_PTR)value);
}

// ---- Texts ------------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!window(hwnd)) return FALSE;
  return (BOOL)SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)text);
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = 0;
  if (!window(hwnd)) return 0;
  return (int)SendMessageW(hwnd, WM_GETTEXT, (WPARAM)capacity, (LPARAM)buffer);
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!window(hwnd)) return 0;
  return (int)SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int capacity) {
  Window* w = window(hwnd);
  if (!w || !buffer || capacity <= 0) return 0;
  lstrcpynW(buffer, w->cls->name.c_str(), capacity);
  return lstrlenW(buffer);
}

// ---- Geometry -------------------------------------------------------------------------------------

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w || !rect) return FALSE;
  RECT c = client_rect_in_window(w);
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w || !rect) return FALSE;
  if (!w->parent) {
    *rect = w->rect;
    return TRUE;
  }
  HWND root = root_of(hwnd);
  Window* r = window(root);
  POINT o = window_origin_on_surface(hwnd);
  *rect = RECT{r->rect.left + o.x, r->rect.top + o.y, r->rect.left + o.x + (w->rect.right - w->rect.left),
               r->rect.top + o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT p) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w || !p) return FALSE;
  Window* r = window(root_of(hwnd));
  POINT o = client_origin_on_surface(hwnd);
  p->x += r->rect.left + o.x;
  p->y += r->rect.top + o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT p) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w || !p) return FALSE;
  Window* r = window(root_of(hwnd));
  POINT o = client_origin_on_surface(hwnd);
  p->x -= r->rect.left + o.x;
  p->y -= r->rect.top + o.y;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  Window* w = window(hwnd);
  if (!w) return FALSE;
  RECT old = w->rect;
  RECT r = old;
  if (!(flags & SWP_NOMOVE)) {
    r.right = x + (r.right - r.left);
    r.bottom = y + (r.bottom - r.top);
    r.left = x;
    r.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(0, cx);
    r.bottom = r.top + std::max(0, cy);
  }
  bool moved = r.left != old.left || r.top != old.top;
  bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
  {
    Guard g(lock());
    w->rect = r;
    if (sized) ensure_surface(w);
  }
  if (w->parent && (moved || sized)) {
    HWND parent = w->parent;
    invalidate_tree(parent, &old, true);
  }
  if (sized || moved) invalidate_tree(hwnd, nullptr, true);
  if (sized) {
    RECT c = client_rect_in_window(w);
    call_proc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
  }
  if (moved && window(hwnd)) call_proc(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  if (window(hwnd)) {
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD ex_style) {
  if (!rect) return FALSE;
  int frame, caption;
  nonclient_metrics(style, ex_style, &frame, &caption);
  rect->left -= frame;
  rect->right += frame;
  rect->top -= frame + caption;
  rect->bottom += frame;
  return TRUE;
}

HWND GetParent(HWND hwnd) {
  Window* w = window(hwnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  Window* w = window(hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  HWND root = root_of(hwnd);
  if (flags == GA_ROOTOWNER) {
    Window* r = window(root);
    while (r && r->owner && window(r->owner)) {
      root = r->owner;
      r = window(root);
    }
  }
  return root;
}

HWND GetWindow(HWND hwnd, UINT command) {
  Guard g(lock());
  Window* w = window(hwnd);
  if (!w) return nullptr;
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (command == GW_OWNER) return w->owner;
  std::vector<HWND> siblings;
  if (w->parent) siblings = window(w->parent)->children;
  else siblings = top_level_windows();
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  if (it == siblings.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it + 1 == siblings.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings.begin() ? nullptr : *(it - 1);
  }
  return nullptr;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  Guard g(lock());
  WindowClass* c = class_name ? find_class(class_name) : nullptr;
  if (class_name && !c) return nullptr;
  std::vector<HWND> t = top_level_windows();
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    Window* w = window(*it);
    if (c && w->cls != c) continue;
    if (window_name && w->text != window_name) continue;
    return *it;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = window(hwnd);
  return w && w->parent ? (int)w->id : 0;
}

// ---- The default window procedure ------------------------------------------------------------------

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = (CREATESTRUCTW*)lp;
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = lp ? Text((LPCWSTR)lp) : Text();
      if (!w->parent) w->nc_dirty = true;
      if (!w->parent && IsWindowVisible(hwnd)) paint_nonclient(hwnd);
      return TRUE;
    case WM_GETTEXT: {
      if (!wp || !lp) return 0;
      lstrcpynW((LPWSTR)lp, w->text.c_str(), (int)wp);
      return lstrlenW((LPWSTR)lp);
    }
    case WM_GETTEXTLENGTH: return (LRESULT)w->text.size();
    case WM_SETFONT:
      w->font = (HFONT)wp;
      if (LOWORD(lp)) invalidate_tree(hwnd, nullptr, true);
      return 0;
    case WM_GETFONT: return (LRESULT)w->font;
    case WM_SETICON: {
      HICON old = wp ? w->icon_big : w->icon_small;
      if (wp) w->icon_big = (HICON)lp;
      else w->icon_small = (HICON)lp;
      w->nc_dirty = true;
      return (LRESULT)old;
    }
    case WM_GETICON: return (LRESULT)(wp ? w->icon_big : w->icon_small);
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // A window that says nothing about the end of the session lets it end.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH b = w->cls->background;
      if (!b) return 0;
      // A class brush given as COLOR_* + 1 means that system colour.
      if ((uintptr_t)b <= 31) b = GetSysColorBrush((int)(uintptr_t)b - 1);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect((HDC)wp, &r, b);
      return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = (HDC)wp;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
      }
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return (LRESULT)GetSysColorBrush(COLOR_BTNFACE);
    }
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT wr;
      GetWindowRect(hwnd, &wr);
      if (!PtInRect(&wr, p)) return HTNOWHERE;
      ScreenToClient(hwnd, &p);
      RECT cr;
      GetClientRect(hwnd, &cr);
      if (PtInRect(&cr, p)) return HTCLIENT;
      return p.y < 0 && (w->style & WS_CAPTION) == WS_CAPTION ? HTCAPTION : HTBORDER;
    }
    case WM_SETCURSOR: {
      // A child first lets its parent decide; then the class cursor shows in the client area.
      if (w->parent && call_proc(w->parent, WM_SETCURSOR, wp, lp)) return TRUE;
      if (LOWORD(lp) == HTCLIENT) {
        HCURSOR c = w->cls->cursor ? w->cls->cursor : LoadCursorW(nullptr, IDC_ARROW);
        SetCursor(c);
        return TRUE;
      }
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    }
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !w->minimized) SetFocus(hwnd);
      return 0;
    case WM_SYSKEYDOWN:
      if (wp == VK_F4 && (lp & (1 << 29))) {
        SendMessageW(root_of(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case 0x004D: {  // the F1 notice: asks for help on the window
      HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, (int)(w->parent ? w->id : 0), (HANDLE)hwnd, 0,
                  cursor_pos};
      SendMessageW(hwnd, WM_HELP, 0, (LPARAM)&hi);
      return 0;
    }
    case WM_HELP:
      if (w->parent) return SendMessageW(w->parent, WM_HELP, wp, lp);
      return 0;
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (msg == WM_RBUTTONUP) {
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(hwnd, &p);
        SendMessageW(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, MAKELPARAM(p.x, p.y));
      }
      return 0;
    case WM_CONTEXTMENU:
      if (w->parent) return SendMessageW(w->parent, WM_CONTEXTMENU, wp, lp);
      return 0;
  }
  return 0;
}
