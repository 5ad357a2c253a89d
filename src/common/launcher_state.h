// LauncherState: the process-wide launcher settings. The main thread fills it before the
// update worker starts; afterwards the worker only reads command_line.
#pragma once
#include <cstdint>
#include "os_types.h"

constexpr int COMMAND_LINE_UNITS = 2048;
constexpr int PATH_UNITS = 260;
constexpr int LINK_NAME_UNITS = 1024;
constexpr int OEM_NAME_UNITS = 32;

// Window-system handles are kept as opaque pointers so that this record does not depend
// on the window system; the user interface casts them to HICON, HBITMAP, HBRUSH, HINSTANCE.
struct LauncherState {
  wchar16 command_line[COMMAND_LINE_UNITS];
  void* instance;
  int32_t show_flag;
  wchar16 install_dir[PATH_UNITS];
  int32_t not_installed;
  int32_t autostart_seen;
  int32_t want_shortcut;
  int32_t want_autostart;
  int32_t show_scan_notice;
  int32_t offer_only_this;
  int32_t only_this_download;
  wchar16 oem_name[OEM_NAME_UNITS];
  void* oem_icon_large;
  void* oem_icon_small;
  void* oem_picture;
  wchar16 download_path[PATH_UNITS];
  wchar16 link_name[LINK_NAME_UNITS];
  void* dialog_brush;
};

extern LauncherState launcher_state;

// Empties the record and sets the initial values (show_flag 1, both choices 1, scan notice 1).
void launcher_state_reset();
