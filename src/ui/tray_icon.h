// The status window's notification-area icon and its context menu (show or hide the
// window, help, about, exit).
#pragma once
#include "winapi.h"

// Loads menu 133 and adds the icon (tray icon group 132, tip "泽客启动") for the window.
void tray_create(HWND window, HINSTANCE instance);
// Removes the icon and destroys the menu.
void tray_destroy();
// Adds the icon once more (the taskbar started again and lost it); nothing before
// tray_create or after tray_destroy.
void tray_add_again();
// The message a new taskbar sends to every top-level window ("TaskbarCreated").
UINT taskbar_created_message();
// WM_TRAY_NOTIFY: the mouse message is in lparam. Always 0.
LRESULT tray_notify(HWND window, LPARAM lparam);
// WM_COMMAND from the menu: the command is the low 16 bits of wparam. Always 0.
LRESULT tray_command(HWND window, WPARAM wparam);
// Shows the window when it is hidden, hides it when it is visible.
void toggle_status_window(HWND window);
