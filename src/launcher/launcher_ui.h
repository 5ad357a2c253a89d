// The few window-system calls of the start-up sequence itself: its error message boxes
// (no owner, caption "错误", the error icon, one OK button) and the release of the handles
// that the OEM block and the plain installation dialog leave in LauncherState.
#pragma once
#include "launcher_state.h"

void show_launcher_error(const wchar16* text);
// Releases oem_picture, oem_icon_large and oem_icon_small, each only if present.
void release_oem_handles(LauncherState* state);
// Deletes dialog_brush if the plain installation dialog made one, and clears it.
void release_dialog_brush(LauncherState* state);
