// The dialog manager: dialogs built from the rc templates (dialog units converted by the
// dialog font, DS_CENTER, WS_VISIBLE), the default dialog procedure, the keyboard as dialogs
// treat it (Escape gives IDCANCEL, Enter the default button, Tab the next tab stop), modal
// loops, and the dialog item calls. A headless modal dialog left without a script presses
// its default button once.
#include <algorithm>
#include "ws_internal.h"

namespace ws {

// Builds dialogs from templates and runs them. create_dialog makes the window and its controls,
// then sends WM_INITDIALOG; from then on DefDlgProcW offers each message to the dialog's own
// procedure before applying the defaults. A modal call loops over messages, passing them through
// IsDialogMessageW for keyboard handling, until EndDialog marks the shared DialogState as ended.
// Procedures may destroy the dialog at almost any point, so the code looks the Window up again
// after calling out.
void dialog_base_units(HFONT font, int* base_x, int* base_y) {
  Font* f = font_of(font);
  static const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The 52 letters are 26 pairs, so dividing by 26 and then halving with rounding gives the
  // average letter width: a total of 364 gives 14, then 15 / 2 = 7.
  int width = text_width(f, letters, 52);
  int asc, desc;
  font_metrics(f, &asc, &desc, nullptr, nullptr);
  *base_x = (width / 26 + 1) / 2;
  *base_y = asc + desc;
}

namespace {

bool is_dialog_window(HWND h) {
  Window* w = window(h);
  return w && w->dialog;
}

// Runs the dialog's own procedure, if one is set. A nonzero return counts as handled; the result
// passed back is then msg_result, except for the messages listed below.
LRESULT call_dialog_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  Window* w = window(h);
  *handled = false;
  if (!w || !w->dialog || !w->dialog->proc) return 0;
  DLGPROC proc = w->dialog->proc;
  INT_PTR r = proc(h, msg, wp, lp);
  // The procedure may have destroyed the dialog, so the earlier pointer cannot be used again.
  w = window(h);
  // These messages take the procedure's return value as their result.
  bool direct = msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) ||
                msg == 0x0037 || msg == 0x0039 || msg == 0x002E ||
                msg == 0x002F;
  if (direct) {
    *handled = r != 0;
    return r;
  }
  *handled = r != 0;
  return w && w->dialog ? w->dialog->msg_result : 0;
}

HWND default_button(HWND dlg) {
  Window* w = window(dlg);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = window(c);
    if (cw && cw->cls->name == u"Button" && cw->control && cw->control->is_default) return c;
  }
  return nullptr;
}

HWND first_tab_stop(HWND dlg) {
  Window* w = window(dlg);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = window(c);
    if (cw && (cw->style & WS_TABSTOP) && IsWindowVisible(c) && IsWindowEnabled(c)) return c;
  }
  return nullptr;
}

// A disabled control blocks the command, but a missing one does not: Escape still sends IDCANCEL,
// with a null handle, in a dialog that has no Cancel button.
void press(HWND dlg, int id) {
  HWND ctl = GetDlgItem(dlg, id);
  if (ctl && !IsWindowEnabled(ctl)) return;
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)ctl);
}

}  // namespace

LRESULT dialog_class_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgProcW(h, msg, wp, lp); }

}  // namespace ws

using namespace ws;

LRESULT DefDlgProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window(h);
  if (!w) return 0;
  // The state is attached with the first message that arrives, which is during window creation and
  // before create_dialog can fill it in.
  if (!w->dialog) w->dialog = std::make_unique<DialogState>();
  bool handled;
  LRESULT r = call_dialog_proc(h, msg, wp, lp, &handled);
  if (handled) return r;
  if (!(w = window(h))) return 0;
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_ERASEBKGND: {
      HDC dc = (HDC)wp;
      // The dialog asks itself, so its own procedure gets the chance to choose the brush.
      HBRUSH b = (HBRUSH)SendMessageW(h, WM_CTLCOLORDLG, wp, (LPARAM)h);
      if (!b) b = GetSysColorBrush(COLOR_BTNFACE);
      RECT rc;
      GetClientRect(h, &rc);
      FillRect(dc, &rc, b);
      return 1;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORMSGBOX:
      return DefWindowProcW(h, msg, wp, lp);
    case WM_CLOSE: {
      // Closing asks the dialog to cancel, unless its Cancel button is disabled.
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case DM_GETDEFID: {
      HWND b = default_button(h);
      // The high word tells a real answer from a plain 0, which means there is no default button.
      if (b) return MAKELRESULT(GetDlgCtrlID(b), DC_HASDEFID);
      return 0;
    }
    case DM_SETDEFID: {
      // The old default is cleared first so that two buttons do not hold the flag together. If the
      // id is not found, the dialog is left without a default.
      for (HWND c : w->children)
        if (Window* cw = window(c))
          if (cw->control && cw->control->is_default) {
            cw->control->is_default = false;
            InvalidateRect(c, nullptr, TRUE);
          }
      if (HWND b = GetDlgItem(h, (int)wp)) {
        if (Window* bw = window(b)) {
          if (!bw->control) bw->control = std::make_unique<ControlState>();
          bw->control->is_default = true;
          InvalidateRect(b, nullptr, TRUE);
        }
      }
      return TRUE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        // The focus saved at deactivation is restored if that window still exists; otherwise the
        // first tab stop gets it, or the dialog itself.
        HWND f = w->dialog->focus_saved;
        if (!f || !window(f)) f = first_tab_stop(h);
        SetFocus(f ? f : h);
      } else {
        HWND f = GetFocus();
        if (f && f != h) w->dialog->focus_saved = f;
      }
      return 0;
    case WM_NEXTDLGCTL: {
      // With lp set, wp is the handle to focus. Otherwise wp is a direction, nonzero meaning the
      // previous tab stop.
      HWND next = lp ? (HWND)wp : GetNextDlgTabItem(h, GetFocus(), wp != 0);
      if (next) SetFocus(next);
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Works in a fixed order: font, dialog units, hidden window, controls, WM_INITDIALOG, and only
// then showing it. Returns null if the template or window cannot be made, or if the dialog was
// destroyed during WM_INITDIALOG.
static HWND create_dialog(LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  const RcDialog* t = find_dialog(name);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The dialog font decides the dialog units.
  HFONT font = nullptr;
  if (t->font_size) {
    LOGFONTW lf{};
    // Converts points to pixels at 96 per inch, so 9 points give -12. The negative sign asks for
    // character height rather than cell height.
    lf.lfHeight = -MulDiv(t->font_size, 96, 72);
    lf.lfWeight = t->font_weight;
    lf.lfItalic = (BYTE)t->font_italic;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, t->font_face.c_str(), LF_FACESIZE);
    font = CreateFontIndirectW(&lf);
  }
  int bx, by;
  dialog_base_units(font ? font : default_gui_font(), &bx, &by);
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height.
  // With a base of 6 by 13, a 50 by 14 button becomes 75 by 23 pixels.
  auto px = [&](int du) { return MulDiv(du, bx, 4); };
  auto py = [&](int du) { return MulDiv(du, by, 8); };
  DWORD style = t->style;
  DWORD ex = t->ex_style;
  if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  RECT r{0, 0, px(t->cx), py(t->cy)};
  // The template gives the client size, so the frame and caption are added around it.
  AdjustWindowRectEx(&r, style & ~WS_VISIBLE, FALSE, ex);
  int w = (int)(r.right - r.left), h = (int)(r.bottom - r.top);
  int x = px(t->x), y = py(t->y);
  if (style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  }
  HWND dlg = CreateWindowExW(ex, u"#32770", t->caption.c_str(), style & ~WS_VISIBLE, x, y, w, h, owner,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!dlg) {
    if (font) DeleteObject(font);
    return nullptr;
  }
  Window* dw = window(dlg);
  if (!dw->dialog) dw->dialog = std::make_unique<DialogState>();
  // Set only after the window exists, so messages sent during its creation get the default
  // handling and do not reach this procedure.
  dw->dialog->proc = proc;
  dw->dialog->modal = modal;
  dw->dialog->base_x = bx;
  dw->dialog->base_y = by;
  dw->dialog->font = font;
  dw->font = font;
  for (const RcControl& c : t->controls) {
    Text text = c.text;
    LPCWSTR name_arg = text.c_str();
    // A text id of zero or more takes the place of the text and is passed as a resource number,
    // which is how a picture control learns its bitmap.
    if (c.text_id >= 0) name_arg = MAKEINTRESOURCEW(c.text_id);
    HWND ctl = CreateWindowExW(c.ex_style, c.class_name.c_str(), name_arg, c.style, px(c.x), py(c.y), px(c.cx),
                               py(c.cy), dlg, (HMENU)(intptr_t)c.id, GetModuleHandleW(nullptr), nullptr);
    if (ctl && font) SendMessageW(ctl, WM_SETFONT, (WPARAM)font, FALSE);
  }
  HWND focus = first_tab_stop(dlg);
  // Sent once all controls exist, so the procedure can find and fill them.
  if (call_proc(dlg, WM_INITDIALOG, (WPARAM)focus, param) && focus) {
    if (window(dlg)) window(dlg)->dialog->focus_saved = focus;
  }
  if (!window(dlg)) return nullptr;
  // A dialog that ended itself during WM_INITDIALOG is not shown.
  if ((style & WS_VISIBLE) && !window(dlg)->dialog->ended) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

namespace {

// A modal dialog left idle by the script: its default button is pressed once.
bool dialog_idle(void* context, uint32_t*) {
  HWND dlg = (HWND)context;
  Window* w = window(dlg);
  if (!w || !w->dialog || w->dialog->ended) return true;
  if (w->dialog->answered || !driver_script_empty()) return false;
  // Set before the press so that the button is not pressed again if its handler runs another
  // message loop.
  w->dialog->answered = true;
  HWND b = default_button(dlg);
  if (!b || !IsWindowEnabled(b)) return false;
  // Printed before the press, which may destroy the windows whose text is used here.
  driver_print("dialog \"" + to_utf8(w->text) + "\": pressed its default button \"" + to_utf8(window(b)->text) + "\"");
  press(dlg, GetDlgCtrlID(b));
  return true;
}

}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  // An owner that was already disabled, for instance by another modal dialog, must not be enabled
  // when this one closes.
  bool owner_enabled = owner && IsWindowEnabled(owner);
  HWND dlg = create_dialog(name, owner, proc, param, true);
  if (!dlg) return -1;
  if (owner_enabled) EnableWindow(owner, FALSE);
  INT_PTR result = 0;
  MSG msg;
  for (;;) {
    Window* w = window(dlg);
    if (!w) break;
    // Checked before waiting for a message, so a dialog ended during WM_INITDIALOG returns at
    // once. One destroyed without EndDialog leaves the result at 0.
    if (w->dialog->ended) {
      result = w->dialog->result;
      break;
    }
    int r = next_message(&msg, nullptr, true, true, dialog_idle, dlg);
    if (r < 0) continue;
    if (r == 0) {
      // WM_QUIT ends the dialog and stays for the outer loop.
      PostQuitMessage((int)msg.wParam);
      break;
    }
    if (!IsDialogMessageW(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The owner is enabled before the dialog is destroyed, so that it can take the activation back.
  if (owner_enabled) EnableWindow(owner, TRUE);
  if (window(dlg)) DestroyWindow(dlg);
  return result;
}

HWND CreateDialogParamW(HINSTANCE, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  return create_dialog(name, owner, proc, param, false);
}

// Does not destroy the window. It records the result, and for a modal dialog also hides it and
// wakes the loop in DialogBoxParamW, which then sees the flag and destroys it.
BOOL EndDialog(HWND dlg, INT_PTR result) {
  Window* w = window(dlg);
  if (!w || !w->dialog) return FALSE;
  w->dialog->ended = true;
  w->dialog->result = result;
  if (!w->dialog->modal) return TRUE;
  ShowWindow(dlg, SW_HIDE);
  wake(w->queue);
  return TRUE;
}

BOOL IsDialogMessageW(HWND dlg, LPMSG msg) {
  if (!msg || !is_dialog_window(dlg)) return FALSE;
  HWND h = msg->hwnd;
  bool inside = false;
  // Climbs the parent chain, so messages for the dialog itself and for controls at any depth count
  // as inside.
  for (HWND x = h; x && window(x); x = window(x)->parent)
    if (x == dlg) inside = true;
  if (!inside) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    UINT vk = (UINT)msg->wParam;
    LRESULT code = h != dlg ? SendMessageW(h, WM_GETDLGCODE, vk, (LPARAM)msg) : 0;
    if (vk == VK_ESCAPE) {
      press(dlg, IDCANCEL);
      return TRUE;
    }
    if (vk == VK_RETURN) {
      // A focused push button is pressed; otherwise the default button (IDOK without one).
      if (h != dlg && (code & 0x0030)) {
        press(dlg, GetDlgCtrlID(h));
      } else {
        LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
        press(dlg, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
      }
      return TRUE;
    }
    if (vk == VK_TAB) {
      HWND next = GetNextDlgTabItem(dlg, GetFocus(), FALSE);
      if (next) SetFocus(next);
      return TRUE;
    }
  }
  // These characters belong to keys the dialog handles itself, so they are kept from the focused
  // control.
  if ((msg->message == WM_CHAR) && (msg->wParam == '\r' || msg->wParam == 27 || msg->wParam == '\t'))
    return TRUE;
  // The message is dispatched here, and TRUE tells the caller not to dispatch it a second time.
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dlg, HWND control, BOOL previous) {
  Window* w = window(dlg);
  if (!w) return nullptr;
  std::vector<HWND> stops;
  for (HWND c : w->children) {
    Window* cw = window(c);
    if (cw && (cw->style & WS_TABSTOP) && IsWindowVisible(c) && IsWindowEnabled(c)) stops.push_back(c);
  }
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), control);
  if (it == stops.end()) return stops.front();
  size_t i = (size_t)(it - stops.begin());
  // Adding the size before subtracting keeps the unsigned index from going below zero: with three
  // stops, the one before index 0 is (0 + 3 - 1) % 3 = 2.
  return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

// Searches direct children only and returns the first with this id.
HWND GetDlgItem(HWND dlg, int id) {
  Window* w = window(dlg);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = window(c);
    if (cw && (int)cw->id == id) return c;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buffer, int capacity) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    // A missing control still leaves the caller with an empty, terminated string.
    if (buffer && capacity > 0) buffer[0] = 0;
    return 0;
  }
  return (UINT)GetWindowTextW(c, buffer, capacity);
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  // A missing control gives 0, which looks the same as a control that answered 0.
  return c ? SendMessageW(c, msg, wp, lp) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? (UINT)SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
}

// Converts dialog units to pixels in place, with the base units stored when the dialog was
// created, so the results match the placement of its controls.
BOOL MapDialogRect(HWND dlg, LPRECT r) {
  Window* w = window(dlg);
  if (!w || !w->dialog || !r) return FALSE;
  int bx = w->dialog->base_x, by = w->dialog->base_y;
  r->left = MulDiv((int)r->left, bx, 4);
  r->right = MulDiv((int)r->right, bx, 4);
  r->top = MulDiv((int)r->top, by, 8);
  r->bottom = MulDiv((int)r->bottom, by, 8);
  return TRUE;
}
