// Portable services for the launcher core, the update client and the server, in our own
// names. Each group lives in its own header; this one gathers them.
//
// Conventions: results are 0 / -1 (or a count / -1); nothing throws. Paths come in two
// forms: UTF-16 (the launcher's own paths, `_w` functions) and the system code page
// (936 on the Linux side; the update client's paths). Both use backslashes as on Windows;
// the Linux side maps them to '/' and converts to UTF-8 where it meets the kernel.
#pragma once
#include "os_types.h"
#include "os_clock.h"
#include "os_file.h"
#include "os_process.h"
#include "os_text.h"
#include "os_net.h"
