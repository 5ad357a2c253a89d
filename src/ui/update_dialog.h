// The update progress dialog of OEM mode: the host's branding, a progress bar and the status
// text with its dots, until the update has finished or failed.
#pragma once
#include "winapi.h"

// Runs dialog 204 modally (no owner) until the progress code reaches 100 or becomes
// negative. Returns 1 in every case.
int run_update_dialog();

// The dialog procedure (returns FALSE for every message, so the dialog manager's default
// handling always follows).
INT_PTR CALLBACK update_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Asks "是否退出？" and ends the process with exit code 2 on Yes; returns on No.
void confirm_exit(HWND dialog);
