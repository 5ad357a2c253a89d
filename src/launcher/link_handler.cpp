// Registers and mends this user's "zelk:" link handler.
#include "link_handler.h"
#include "launcher_state.h"
#include "text16.h"
#include "winapi.h"

namespace {

constexpr size_t VALUE_UNITS = 2 * PATH_UNITS;
#define LINK_HANDLER_DESCRIPTION ZTEXT("URL:zelk Protocol")

// The handler's key, or one below it (an empty subkey is the handler's own key).
void key_path(const wchar16* handler, const wchar16* subkey, wchar16 path[VALUE_UNITS]) {
  text16_copy(path, VALUE_UNITS, handler);
  if (subkey[0]) {
    text16_append(path, VALUE_UNITS, ZTEXT("\\"));
    text16_append(path, VALUE_UNITS, subkey);
  }
}

// One text value of the handler's keys; false when it is missing, is no text or does not fit.
bool read_text(const wchar16* handler, const wchar16* subkey, const wchar16* name, wchar16* out, size_t cap) {
  wchar16 path[VALUE_UNITS];
  key_path(handler, subkey, path);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  DWORD size = (DWORD)((cap - 1) * sizeof(wchar16));
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  // A stored text need not end in a terminator.
  out[size / sizeof(wchar16)] = 0;
  return true;
}

bool write_text(const wchar16* handler, const wchar16* subkey, const wchar16* name, const wchar16* text) {
  wchar16 path[VALUE_UNITS];
  key_path(handler, subkey, path);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  DWORD size = (DWORD)((text16_len(text) + 1) * sizeof(wchar16));
  LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool holds(const wchar16* handler, const wchar16* subkey, const wchar16* name, const wchar16* expected) {
  wchar16 text[VALUE_UNITS];
  return read_text(handler, subkey, name, text, VALUE_UNITS) && text16_cmp(text, expected) == 0;
}

} // namespace

void link_handler_command(const wchar16* launcher_path, wchar16* out, size_t cap) {
  text16_copy(out, cap, ZTEXT("\""));
  text16_append(out, cap, launcher_path);
  text16_append(out, cap, ZTEXT("\" \"%1\""));
}

void link_handler_icon(const wchar16* launcher_path, wchar16* out, size_t cap) {
  text16_copy(out, cap, ZTEXT("\""));
  text16_append(out, cap, launcher_path);
  text16_append(out, cap, ZTEXT("\",0"));
}

int ensure_link_handler(const wchar16* handler, const wchar16* launcher_path) {
  wchar16 command[VALUE_UNITS], icon[VALUE_UNITS];
  link_handler_command(launcher_path, command, VALUE_UNITS);
  link_handler_icon(launcher_path, icon, VALUE_UNITS);
  wchar16 ignored[VALUE_UNITS];
  if (holds(handler, ZTEXT("shell\\open\\command"), nullptr, command) &&
      holds(handler, ZTEXT("DefaultIcon"), nullptr, icon) &&
      read_text(handler, ZTEXT(""), ZTEXT("URL Protocol"), ignored, VALUE_UNITS))
    return 0;
  // The command goes last: a handler is only used once it has its command, and then it is
  // whole.
  bool written = write_text(handler, ZTEXT(""), nullptr, LINK_HANDLER_DESCRIPTION) &&
                 write_text(handler, ZTEXT(""), ZTEXT("URL Protocol"), ZTEXT("")) &&
                 write_text(handler, ZTEXT("DefaultIcon"), nullptr, icon) &&
                 write_text(handler, ZTEXT("shell\\open\\command"), nullptr, command);
  return written ? 1 : -1;
}
