// The status window at its screen's DPI: the layout in use, the banner drawn for that scale,
// and the move to a screen of another DPI.
#pragma once
#include "winapi.h"

// Makes status_layout the fixed layout scaled to dpi.
void status_use_dpi(int dpi);

// The banner drawn for the layout's DPI: bitmap 129 at 96 DPI, else the largest of those
// drawn for 100, 150 and 200 % that fits its place (null when it cannot be loaded).
HBITMAP load_status_banner(HINSTANCE instance);

// After creation: a window that is on a screen of another DPI than the one it was made for
// takes that screen's layout and size.
void status_fit_dpi(HWND window, HBITMAP* banner, HWND link);

// WM_DPICHANGED: the new layout, banner and link, in the place the system suggests.
void status_dpi_changed(HWND window, WPARAM wparam, LPARAM lparam, HBITMAP* banner, HWND link);
