// The controls the dialogs use: buttons (push, default, automatic check box, group box),
// statics (text with alignment and path ellipsis, bitmaps centred or not), the single-line
// edit box and the progress bar. Colours come from the parent's WM_CTLCOLOR* answer.
#include <algorithm>
#include "ws_internal.h"

namespace ws {

namespace {

// Implements the window procedures of the built-in controls and registers them, with the dialog
// class, under their system class names. Each procedure looks up its Window, gets the per-window
// ControlState that is made on first use, and switches on the message. State changes only update
// text, style or ControlState and invalidate the window; the drawing happens later, when WM_PAINT
// reads those same fields. User actions travel the other way, as WM_COMMAND sent to the parent
// once the control's own state is up to date.
ControlState* state_of(HWND h) {
  Window* w = window(h);
  if (!w) return nullptr;
  if (!w->control) w->control = std::make_unique<ControlState>();
  return w->control.get();
}

// A null font means none was set, and drawing then uses the default GUI font.
HFONT control_font(Window* w) { return w->font ? w->font : default_gui_font(); }

// Asks the parent for the background brush; the DC gets the parent's text colours.
HBRUSH color_brush(HWND h, HDC dc, UINT msg) {
  Window* w = window(h);
  HWND parent = w ? w->parent : nullptr;
  HBRUSH b = nullptr;
  if (parent) b = (HBRUSH)SendMessageW(parent, msg, (WPARAM)dc, (LPARAM)h);
  else b = (HBRUSH)DefWindowProcW(h, msg, (WPARAM)dc, (LPARAM)h);
  if (!b) b = (HBRUSH)DefWindowProcW(h, msg, (WPARAM)dc, (LPARAM)h);
  return b;
}

// The id goes in the low word, cut to 16 bits, and the code in the high word. The send is
// synchronous and the parent may destroy the control while handling it, so callers do this last
// and leave the control's state alone afterwards.
void notify(HWND h, UINT code) {
  Window* w = window(h);
  if (w && w->parent) SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM((WORD)w->id, code), (LPARAM)h);
}

// Right and bottom are exclusive in a RECT, so the far strips start at right - 1 and bottom - 1.
// The dark strips are drawn second and therefore own the top-right and bottom-left corners.
void edge(HDC dc, RECT r, COLORREF light, COLORREF dark) {
  HBRUSH l = CreateSolidBrush(light), d = CreateSolidBrush(dark);
  RECT top{r.left, r.top, r.right, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom};
  RECT bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
  FillRect(dc, &top, l);
  FillRect(dc, &left, l);
  FillRect(dc, &bottom, d);
  FillRect(dc, &right, d);
  DeleteObject(l);
  DeleteObject(d);
}

// Needs a live window handle, since the Window is used without a check; button_proc has already
// made that test. Group boxes and check or radio types return early, and every other type falls
// through to the push button drawing.
void paint_button(HWND h, HDC dc) {
  Window* w = window(h);
  ControlState* s = state_of(h);
  DWORD type = w->style & BS_TYPEMASK;
  RECT r;
  GetClientRect(h, &r);
  SelectObject(dc, control_font(w));
  bool enabled = IsWindowEnabled(h);
  if (type == BS_GROUPBOX || type == BS_AUTOCHECKBOX || type == BS_CHECKBOX || type == BS_3STATE ||
      type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
    HBRUSH bg = color_brush(h, dc, WM_CTLCOLORSTATIC);
    // Must follow color_brush, because the parent's answer may have set a text colour that would
    // replace the grey.
    if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    SIZE ext;
    GetTextExtentPoint32W(dc, u"M", 1, &ext);
    if (type == BS_GROUPBOX) {
      // The frame's top line runs through the middle of the label: with text 16 pixels high it
      // starts at y = 8. Only the frame and the strip behind the label are drawn, so controls
      // standing inside the box are not painted over.
      int mid = (int)ext.cy / 2;
      HBRUSH frame = CreateSolidBrush(RGB(220, 220, 220));
      RECT box{0, mid, r.right, r.bottom};
      FrameRect(dc, &box, frame);
      DeleteObject(frame);
      RECT label{8, 0, r.right - 8, ext.cy};
      RECT calc = label;
      DrawTextW(dc, w->text.c_str(), -1, &calc, DT_SINGLELINE | DT_CALCRECT);
      // The label's measured width decides the gap in the frame. For text 40 pixels wide
      // calc.right is 48, so the strip from 6 to 50 is filled with background and the text is then
      // drawn from 8. The min keeps a long label inside the box.
      label.right = std::min(label.right, calc.right + 2);
      label.left -= 2;
      FillRect(dc, &label, bg);
      label.left += 2;
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, w->text.c_str(), -1, &label, DT_SINGLELINE | DT_LEFT | DT_TOP);
      return;
    }
    FillRect(dc, &r, bg);
    int box = 13;
    // Centres the 13-pixel box vertically: in a control 21 pixels high it spans 4 to 17.
    RECT b{0, (r.bottom - box) / 2, box, (r.bottom - box) / 2 + box};
    HBRUSH white = CreateSolidBrush(enabled ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &b, white);
    DeleteObject(white);
    HBRUSH frame = CreateSolidBrush(RGB(51, 51, 51));
    FrameRect(dc, &b, frame);
    DeleteObject(frame);
    if (s->check == BST_CHECKED) {
      HPEN pen = CreatePen(PS_SOLID, 2, enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, b.left + 3, b.top + 6, nullptr);
      LineTo(dc, b.left + 5, b.top + 9);
      LineTo(dc, b.left + 10, b.top + 3);
      // The pen has to leave the DC before it is deleted, as GDI does not delete an object that is
      // still selected.
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    RECT t{box + 4, 0, r.right, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, w->text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    return;
  }
  // Push buttons, and buttons with no style bits of their own.
  color_brush(h, dc, WM_CTLCOLORBTN);
  // The brush from the parent is not used for push buttons; the face keeps the system colour. This
  // is a shared system brush, so it is not deleted as the created ones are.
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &r, face);
  bool def = s->is_default || type == BS_DEFPUSHBUTTON;
  HBRUSH frame = CreateSolidBrush(def ? RGB(0, 120, 215) : RGB(173, 173, 173));
  FrameRect(dc, &r, frame);
  // A second frame one pixel further in gives the default button a border two pixels thick.
  if (def) {
    RECT inner = r;
    InflateRect(&inner, -1, -1);
    FrameRect(dc, &inner, frame);
  }
  DeleteObject(frame);
  // The darker colour is passed for the top and left sides, which makes the button look sunken.
  // The rectangle is one pixel smaller on each side so that the outer frame stays.
  if (s->pushed) edge(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, RGB(160, 160, 160), RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, w->text.c_str(), -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
}

// Shared by mouse, Space and BM_CLICK. The automatic types change their check state before the
// parent is told, so a BM_GETCHECK from the BN_CLICKED handler reads the new value.
void click(HWND h) {
  Window* w = window(h);
  if (!w) return;
  ControlState* s = state_of(h);
  DWORD type = w->style & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX) s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  else if (type == BS_AUTO3STATE) s->check = (s->check + 1) % 3;
  else if (type == BS_AUTORADIOBUTTON) s->check = BST_CHECKED;
  InvalidateRect(h, nullptr, TRUE);
  notify(h, BN_CLICKED);
}

}  // namespace

// The type is read from the style again for each message, so a BM_SETSTYLE takes effect from the
// next message on. A press is a pair of messages: button-down sets pushed and takes the capture,
// and button-up decides whether it counts as a click.
LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window(h);
  if (!w) return 0;
  ControlState* s = state_of(h);
  DWORD type = w->style & BS_TYPEMASK;
  switch (msg) {
    case WM_NCCREATE:
      if (type == BS_DEFPUSHBUTTON) s->is_default = true;
      return DefWindowProcW(h, msg, wp, lp);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      paint_button(h, dc);
      EndPaint(h, &ps);
      return 0;
    }
    // Nonzero reports the background as erased. Drawing is left to WM_PAINT, which avoids a flash
    // of background between the two.
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST:
      // A group box lets the mouse through to the windows beneath it, so the controls it surrounds
      // can be clicked.
      if (type == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcW(h, msg, wp, lp);
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as this message;
    // without the case it would not push the button.
    case WM_LBUTTONDBLCLK:
      // Capture brings the button-up here even if the pointer has left the button by then, so
      // pushed cannot stay set.
      SetCapture(h);
      s->pushed = true;
      if (w->style & WS_TABSTOP) SetFocus(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      bool was = s->pushed;
      s->pushed = false;
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, FALSE);
      RECT r;
      GetClientRect(h, &r);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // A release outside the client area cancels the press. The click comes last, after pushed is
      // cleared and the capture released, because the parent's handler may open a dialog or
      // destroy this button.
      if (was && PtInRect(&r, p)) click(h);
      return 0;
    }
    case WM_KEYUP:
      if (wp == VK_SPACE) click(h);
      return 0;
    case WM_GETDLGCODE:
      // IsDialogMessageW tests this answer against 0x0030. Both push button types match and are
      // pressed by Enter when focused, while the other types return 0 and leave Enter to the
      // dialog's default button.
      return type == BS_DEFPUSHBUTTON ? 0x0010 : (type == BS_PUSHBUTTON ? 0x0020 : 0);
    case BM_GETCHECK: return s->check;
    case BM_SETCHECK:
      s->check = (int)wp;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    case BM_SETSTATE:
      s->pushed = wp != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE:
      // Only the low 16 bits hold button styles; the window styles in the high half, such as
      // WS_TABSTOP, are kept. The is_default flag is set from the same value so that both agree.
      w->style = (w->style & ~0xFFFFu) | (DWORD)(wp & 0xFFFF);
      s->is_default = (wp & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_CLICK: click(h); return 0;
    case WM_SETTEXT:
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      // The default handling goes first so that the repaint sees the new text or enabled state.
      LRESULT r = DefWindowProcW(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return msg == WM_SETTEXT ? TRUE : r;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window(h);
  if (!w) return 0;
  ControlState* s = state_of(h);
  DWORD type = w->style & SS_TYPEMASK;
  switch (msg) {
    case WM_NCCREATE: {
      LRESULT r = DefWindowProcW(h, msg, wp, lp);
      auto* cs = (CREATESTRUCTW*)lp;
      // A picture control named by a resource number loads that bitmap.
      if (type == SS_BITMAP && cs && cs->lpszName) {
        // The number test must come first: a resource number passed as a pointer cannot be read as
        // a string. A name starting with '#' is a number in text form. Other names load nothing,
        // and the text is cleared in each case so that the name is not kept as a caption.
        if (IS_INTRESOURCE(cs->lpszName) || cs->lpszName[0] == '#') s->image = LoadBitmapW(nullptr, cs->lpszName);
        w->text.clear();
      }
      return r;
    }
    // Without SS_NOTIFY the mouse passes through to whatever lies beneath.
    case WM_NCHITTEST: return (w->style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      SelectObject(dc, control_font(w));
      HBRUSH bg = color_brush(h, dc, WM_CTLCOLORSTATIC);
      if (type == SS_BITMAP) {
        FillRect(dc, &r, bg);
        if (Bitmap* b = get<Bitmap>(s->image)) {
          int bw = b->surface.width, bh = b->surface.height;
          int x = 0, y = 0;
          HDC mem = CreateCompatibleDC(dc);
          HGDIOBJ old = SelectObject(mem, s->image);
          if (w->style & SS_CENTERIMAGE) {
            // The offsets may be negative, which crops the picture evenly: 140 pixels in a control
            // 100 wide gives x = -20.
            x = (int)(r.right - bw) / 2;
            y = (int)(r.bottom - bh) / 2;
            // As on Windows, the area around a centred picture takes the colour of the
            // picture's top-left pixel.
            HBRUSH corner = CreateSolidBrush(GetPixel(mem, 0, 0));
            FillRect(dc, &r, corner);
            DeleteObject(corner);
          }
          BitBlt(dc, x, y, bw, bh, mem, 0, 0, SRCCOPY);
          // The bitmap is taken out of the memory DC before that is deleted, since a bitmap can be
          // selected into only one DC at a time.
          SelectObject(mem, old);
          DeleteDC(mem);
        }
      } else if (type == SS_ICON) {
        FillRect(dc, &r, bg);
        if (s->image) DrawIconEx(dc, 0, 0, (HICON)s->image, 0, 0, 0, nullptr, DI_NORMAL);
      } else if (type <= SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
        FillRect(dc, &r, bg);
        UINT f = DT_EXPANDTABS;
        if (type == SS_CENTER) f |= DT_CENTER;
        else if (type == SS_RIGHT) f |= DT_RIGHT;
        if (w->style & SS_NOPREFIX) f |= DT_NOPREFIX;
        if (w->style & SS_CENTERIMAGE) f |= DT_SINGLELINE | DT_VCENTER;
        else if (type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP) f |= DT_WORDBREAK;
        DWORD ell = w->style & SS_ELLIPSISMASK;
        // An ellipsis needs a single line, so word wrapping is taken out again. A left-aligned
        // static with SS_PATHELLIPSIS ends up with DT_EXPANDTABS, DT_PATH_ELLIPSIS and
        // DT_SINGLELINE.
        if (ell == SS_PATHELLIPSIS) f = (f & ~DT_WORDBREAK) | DT_PATH_ELLIPSIS | DT_SINGLELINE;
        else if (ell == SS_ENDELLIPSIS) f = (f & ~DT_WORDBREAK) | DT_END_ELLIPSIS | DT_SINGLELINE;
        if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, w->text.c_str(), -1, &r, f);
      } else if (type == SS_BLACKRECT || type == SS_GRAYRECT || type == SS_WHITERECT) {
        COLORREF c = type == SS_BLACKRECT ? RGB(0, 0, 0) : type == SS_GRAYRECT ? RGB(128, 128, 128) : RGB(255, 255, 255);
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
      } else {
        FillRect(dc, &r, bg);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case STM_SETIMAGE:
    case STM_SETICON: {
      // The previous handle is returned and not deleted here, so releasing it is up to the sender.
      // The new handle comes in wp for STM_SETICON and in lp for STM_SETIMAGE.
      HANDLE old = s->image;
      s->image = msg == STM_SETICON ? (HANDLE)wp : (HANDLE)lp;
      // A picture that is not centred makes the control the picture's size.
      Bitmap* b = get<Bitmap>(s->image);
      if (b && type == SS_BITMAP && !(w->style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)))
        SetWindowPos(h, nullptr, 0, 0, b->surface.width, b->surface.height, SWP_NOMOVE | SWP_NOZORDER);
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
    case STM_GETIMAGE:
    case STM_GETICON: return (LRESULT)s->image;
    case WM_SETTEXT:
    case WM_ENABLE: {
      DefWindowProcW(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Holds one line of text in w->text. Typing appends at the end and Backspace removes the last
// unit; each accepted key repaints the box and sends EN_CHANGE.
LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window(h);
  if (!w) return 0;
  ControlState* s = state_of(h);
  switch (msg) {
    case WM_NCCREATE:
      if (w->style & WS_BORDER) {
        // Dialogs give their edit boxes the sunken client edge in place of the flat border.
        w->style &= ~WS_BORDER;
        w->ex_style |= WS_EX_CLIENTEDGE;
      }
      return DefWindowProcW(h, msg, wp, lp);
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      SelectObject(dc, control_font(w));
      // A read-only or disabled box asks for the static colours, so the parent can tell it from an
      // editable one.
      bool ro = (w->style & ES_READONLY) || !IsWindowEnabled(h);
      HBRUSH bg = color_brush(h, dc, ro ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
      FillRect(dc, &r, bg);
      RECT t{r.left + 1, r.top, r.right - 1, r.bottom};
      SetBkMode(dc, TRANSPARENT);
      // A long text scrolls sideways: its end stays in view.
      Text text = w->text;
      SIZE ext;
      GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &ext);
      UINT f = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
      // Applies only while the box has the focus; otherwise the start of the text shows. With 98
      // pixels of room and text 150 wide, right alignment pushes the first 52 pixels out of view.
      if (ext.cx > t.right - t.left && GetFocus() == h) f |= DT_RIGHT;
      DrawTextW(dc, text.c_str(), (int)text.size(), &t, f);
      EndPaint(h, &ps);
      return 0;
    }
    // None of these bits is in the 0x0030 that IsDialogMessageW looks for, so Enter in an edit box
    // goes to the dialog's default button.
    case WM_GETDLGCODE: return 0x0001 | 0x0002 | 0x0080;  // arrows, tab-aware, chars
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_CHAR: {
      if (w->style & ES_READONLY) return 0;
      WCHAR c = (WCHAR)wp;
      if (c == 8) {
        if (!w->text.empty()) w->text.pop_back();
      } else if (c >= 32 && (int)w->text.size() < s->limit) {
        w->text += c;
      } else {
        return 0;
      }
      InvalidateRect(h, nullptr, TRUE);
      notify(h, EN_CHANGE);
      return 0;
    }
    case EM_LIMITTEXT:
      // Zero selects 30000. Text already longer than a new limit is not shortened here.
      s->limit = wp ? (int)wp : 30000;
      return 0;
    case EM_SETSEL:
      s->caret = (int)lp;
      return 0;
    case EM_GETSEL: return MAKELRESULT(s->caret, s->caret);
    case EM_SETREADONLY:
      if (wp) w->style |= ES_READONLY;
      else w->style &= ~ES_READONLY;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case WM_SETTEXT: {
      Text t = lp ? Text((LPCWSTR)lp) : Text();
      // Text set by the program is held to the same limit as typed text; a null pointer empties
      // the box.
      if ((int)t.size() > s->limit) t.resize((size_t)s->limit);
      w->text = t;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT progress_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window(h);
  if (!w) return 0;
  ControlState* s = state_of(h);
  // With a range of 0 to 100, 130 becomes 100 and -5 becomes 0. If the range is reversed, the low
  // end wins.
  auto clamp = [&](int v) { return std::max(s->range_low, std::min(s->range_high, v)); };
  auto redraw = [&]() { InvalidateRect(h, nullptr, FALSE); };
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      HBRUSH bg = CreateSolidBrush(s->bk_color != CLR_INVALID ? s->bk_color : RGB(230, 230, 230));
      FillRect(dc, &r, bg);
      DeleteObject(bg);
      int span = s->range_high - s->range_low;
      // An empty or reversed range draws only the background, which also avoids a division by
      // zero.
      if (span > 0) {
        RECT fill = r;
        // The product is taken in 64 bits because a 32-bit range times the width can overflow an
        // int. With a width of 200, a range of 0 to 100 and position 25, the bar is 50 pixels
        // wide.
        fill.right = r.left + (LONG)((int64_t)(r.right - r.left) * (s->pos - s->range_low) / span);
        HBRUSH bar = CreateSolidBrush(s->bar_color != CLR_INVALID ? s->bar_color : RGB(6, 176, 37));
        FillRect(dc, &fill, bar);
        DeleteObject(bar);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case PBM_SETRANGE: {
      LRESULT old = MAKELRESULT(s->range_low, s->range_high);
      s->range_low = LOWORD(lp);
      s->range_high = HIWORD(lp);
      // Both ends must be stored before the position is fitted into the new range.
      s->pos = clamp(s->pos);
      redraw();
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELRESULT(s->range_low, s->range_high);
      s->range_low = (int)wp;
      s->range_high = (int)lp;
      s->pos = clamp(s->pos);
      redraw();
      return old;
    }
    case PBM_GETRANGE: return wp ? s->range_low : s->range_high;
    case PBM_SETPOS: {
      int old = s->pos;
      s->pos = clamp((int)wp);
      if (old != s->pos) redraw();
      return old;
    }
    case PBM_DELTAPOS: {
      int old = s->pos;
      // The cast makes the delta signed, so a negative one moves the bar back.
      s->pos = clamp(s->pos + (int)wp);
      redraw();
      return old;
    }
    case PBM_SETSTEP: {
      int old = s->step;
      s->step = (int)wp;
      return old;
    }
    case PBM_STEPIT: {
      int old = s->pos;
      s->pos += s->step;
      // Passing the top wraps round and keeps the excess: with a range of 0 to 100, position 95
      // and step 10 give 105, which becomes 5.
      if (s->pos > s->range_high) s->pos = s->range_low + (s->pos - s->range_high);
      redraw();
      return old;
    }
    case PBM_GETPOS: return s->pos;
    case PBM_SETBARCOLOR: {
      COLORREF old = s->bar_color;
      s->bar_color = (COLORREF)lp;
      redraw();
      return (LRESULT)old;
    }
    case PBM_SETBKCOLOR: {
      COLORREF old = s->bk_color;
      s->bk_color = (COLORREF)lp;
      redraw();
      return (LRESULT)old;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Defined in ws_dialog.cpp, where it hands each message to DefDlgProcW.
LRESULT dialog_class_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

ATOM add_class(const WNDCLASSEXW& wc, bool system);

// Later calls do nothing. The flag is set before the loop, so a nested call made during
// registration returns at once.
void register_system_classes() {
  static bool done = false;
  if (done) return;
  done = true;
  struct { const char16_t* name; WNDPROC proc; UINT style; int extra; } list[] = {
      {u"Button", button_proc, CS_DBLCLKS, 0},
      {u"Static", static_proc, 0, 0},
      {u"Edit", edit_proc, CS_DBLCLKS, 0},
      {u"msctls_progress32", progress_proc, 0, 0},
      {u"#32770", dialog_class_proc, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA}};
  for (auto& c : list) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = c.style;
    wc.lpfnWndProc = c.proc;
    wc.cbWndExtra = c.extra;
    wc.lpszClassName = c.name;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    add_class(wc, true);
  }
}

}  // namespace ws

using namespace ws;

// The structure naming the wanted classes is ignored; the whole set is registered each time it is
// needed first.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) {
  register_system_classes();
  return TRUE;
}

void InitCommonControls() { register_system_classes(); }
