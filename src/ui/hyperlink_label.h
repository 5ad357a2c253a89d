// HyperlinkLabel: takes over a static text control so that it paints its text in blue,
// shows a hand while the mouse is over it and opens its address on a click. Giving the
// control back restores it completely.
#pragma once
#include <cstdint>
#include "winapi.h"

struct HyperlinkLabel {
  HWND control;            // the linked control; null while not attached
  WNDPROC previous_proc;   // the control's own procedure, restored by detach
  int32_t hovering;        // 1 while the mouse is over it and a leave notice is requested
  WCHAR* url;              // heap copy of the address, or null

  // Links the control to the address (may be empty or null). 1, or 0 when the label is
  // already attached, the handle is not a window or the control cannot be taken over.
  int attach(HWND window, const WCHAR* address);
  // Gives the control back; returns its handle, or null when nothing was attached.
  HWND detach();
  // At process end: destroys a control that is still attached.
  void destroy();

  ~HyperlinkLabel() { destroy(); }
};

// The two labels of the installation dialogs: the product name and the licence agreement.
extern HyperlinkLabel home_link;
extern HyperlinkLabel licence_link;

// The procedure that every attached label's control runs (for tests).
LRESULT CALLBACK hyperlink_label_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
