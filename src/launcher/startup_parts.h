// What the start-up sequence calls in the parts built elsewhere: the update worker, the
// status window and the update dialog, the OEM package block and the installation dialogs.
#pragma once
#include "install_dialogs.h"
#include "oem_block.h"
#include "status_window.h"
#include "update_dialog.h"
#include "update_worker.h"
