// The installation dialogs shown on first use: the plain one (template 137) and the OEM one
// (template 136) with the host's branding and the download path. Their choices go into
// launcher_state, from which the start-up sequence appends them for the engine.
#pragma once
#include "winapi.h"

void run_plain_install_dialog();
void run_oem_install_dialog();

// Asks whether to quit the installation; on Yes ends the dialog and the process with exit
// code 2, on No returns and the dialog stays open.
void confirm_quit_install(HWND dialog);

// The dialog procedures (for tests that look at single messages).
INT_PTR CALLBACK plain_install_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK oem_install_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
