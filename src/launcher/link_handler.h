// The "zelk:" link handler of this user, so that a link on a web page starts the installed
// launcher: HKEY_CURRENT_USER\Software\Classes\zelk with the value "URL Protocol", a
// description, an icon and the command shell\open\command, which names the launcher in
// quotation marks followed by "%1" in quotation marks.
#pragma once
#include <cstddef>
#include "os_types.h"

// The key of the handler below HKEY_CURRENT_USER.
#define LINK_HANDLER_KEY ZTEXT("Software\\Classes\\zelk")

// Writes the handler below `handler_key` (LINK_HANDLER_KEY; tests name keys of their own)
// for `launcher_path`, unless it already names exactly that launcher.
// Returns 0 when it was left alone, 1 when it was written (new or mended) and -1 when it
// could not be written. The launcher goes on in every case: a handler that cannot be
// written only means that links on pages do not reach it.
int ensure_link_handler(const wchar16* handler_key, const wchar16* launcher_path);

// The texts the handler holds for `launcher_path` (into 2 * 260 units each).
void link_handler_command(const wchar16* launcher_path, wchar16* out, size_t cap);
void link_handler_icon(const wchar16* launcher_path, wchar16* out, size_t cap);
