// The OEM package block: a host file's display name and banner picture at a known offset,
// read when the launcher runs branded for that host, and the choice of the download folder.
#pragma once
#include <cstdint>
#include "os_types.h"

// Reads the block of host_path at offset into launcher_state: oem_name, both OEM icons
// (the host file's first icon), oem_picture (a bitmap for the display) and download_path.
// OEM mode is on afterwards exactly when oem_picture is set. A refused block is silent:
// the icons are released again and no picture is made.
void read_oem_block(const wchar16* host_path, int32_t offset);

// Writes the root of the fixed drive with the most free space available to the caller
// (the first listed of equals; never one without free space) into out (capacity units,
// always terminated) and returns 1; returns 0 when no drive qualifies.
int choose_download_drive(wchar16* out, int capacity);
