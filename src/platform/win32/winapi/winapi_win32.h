// winapi.h on Windows: the real SDK (windows, common controls, shell, common dialogs),
// built as a Unicode program, plus the few functions of our own that both sides declare.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <commdlg.h>

#include "os_types.h"

// Mirrors the status progress and text on a terminal for the Linux demo; a Windows
// program has no terminal to mirror to, so this does nothing here.
void ui_mirror_progress(int code, const wchar16* text);

// The dots per inch of the screen a window is on (96 is 100 %); with no window, the system's.
int ui_window_dpi(HWND window);
