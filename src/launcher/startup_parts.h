// What the start-up sequence calls in the parts built elsewhere: the update worker, the
// status window and the update dialog, the OEM package block and the installation
// dialogs. Each comes from its own header once that part exists; until then the
// declaration here is met by a stand-in in startup_stubs.cpp.
#pragma once
#include <cstdint>
#include "os_types.h"

#if __has_include("update_worker.h")
#include "update_worker.h"
#else
int update_thread(void* unused);
#endif

#if __has_include("status_window.h")
#include "status_window.h"
#else
int run_status_window();
#endif

#if __has_include("update_dialog.h")
#include "update_dialog.h"
#else
int run_update_dialog();
#endif

#if __has_include("install_dialogs.h")
#include "install_dialogs.h"
#else
void run_plain_install_dialog();
void run_oem_install_dialog();
#endif

#if __has_include("oem_block.h")
#include "oem_block.h"
#else
void read_oem_block(const wchar16* host_path, int32_t offset);
#endif
