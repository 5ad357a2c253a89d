// The download path proposed in OEM mode (choose_download_drive is declared in oem_block.h).
#pragma once
#include "os_types.h"

// Writes the proposed path into out (PATH_UNITS units): the root of the chosen drive with
// "我的下载" and the last component of link_name appended (one backslash between parts),
// or "C:\" with that component when no drive qualifies. An empty name leaves the folder.
void propose_download_path(wchar16* out, const wchar16* link_name);
