// The status window's troubleshooting link: a button without button behaviour that paints
// its text in blue, shows a hand while hovered and opens the FAQ page when clicked.
#pragma once
#include "winapi.h"

// Creates the link as a child of the status window and takes over its window procedure.
HWND create_troubleshoot_link(HWND parent, HINSTANCE instance);
