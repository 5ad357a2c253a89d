// The start-up sequence. Its phases run in order and never go back: replacement copy or
// hand-over or instance check; options, OEM block and installation; update with the worker
// and a window loop; the engine hand-off; the end.
#include "startup.h"
#include "command_line.h"
#include "crypto_setup.h"
#include "data_folder.h"
#include "launcher_texts.h"
#include "launcher_ui.h"
#include "link_handler.h"
#include "link_line.h"
#include "manifest_names.h"
#include "os.h"
#include "program_copy.h"
#include "self_replace.h"
#include "start_process.h"
#include "startup_parts.h"
#include "status_board.h"
#include "text16.h"
#include "zelk_settings.h"

namespace {

StartupEnd end_with(int code) { return StartupEnd{code, 0}; }

// The launcher mutex, once taken, is held until the process ends: through the update and
// the whole client run inside engine_start.
intptr_t launcher_mutex_held = 0;

// Step 8: the client counts as installed when the marker can be opened, existing only,
// with no sharing allowed.
bool marker_present(const LauncherState* state) {
  wchar16 marker[PATH_UNITS];
  text16_copy(marker, PATH_UNITS, state->install_dir);
  if (path_append(marker, PATH_UNITS, LAUNCHER_FILE_MARKER) != 0) return false;
  OsFile f = os_open_w(marker, OS_READ | OS_SHARE_NONE);
  if (f == OS_NO_FILE) return false;
  os_close(f);
  return true;
}

// Step 9.1: the folder part of download_path, with every missing parent.
void make_download_folder(const LauncherState* state) {
  wchar16 folder[PATH_UNITS];
  text16_copy(folder, PATH_UNITS, state->download_path);
  size_t len = text16_len(folder);
  while (len > 0 && folder[len - 1] != u'\\') len--;
  if (len == 0) return;
  folder[len - 1] = 0;
  if (folder[0]) os_make_dirs_w(folder);
}

// Step 3: the profile folder is read with room to spare, so that one too long shows as
// such instead of being cut to fit.
constexpr int PROFILE_READ_UNITS = 2 * PATH_UNITS;

// Every name the launcher forms in the install folder: the folder must leave room for the
// longest (the leftover of a cut replacement that the hand-off deletes).
constexpr const wchar16* LAUNCHER_OWN_NAMES[] = {
    LAUNCHER_FILE_EXE LAUNCHER_NEW_SUFFIX,
    LAUNCHER_FILE_EXE LAUNCHER_REPLACEMENT_SUFFIX,
    LAUNCHER_FILE_EXE LAUNCHER_REPLACEMENT_SUFFIX LAUNCHER_NEW_SUFFIX,
    LAUNCHER_FILE_ENGINE,
    LAUNCHER_FILE_MARKER,
};
constexpr size_t longest_launcher_name() {
  size_t longest = 0;
  for (const wchar16* name : LAUNCHER_OWN_NAMES) {
    size_t n = 0;
    while (name[n]) n++;
    if (n > longest) longest = n;
  }
  return longest;
}

void show_profile_refused(const wchar16* first, const wchar16* profile, const wchar16* last) {
  wchar16 text[3 * PATH_UNITS];
  text16_copy(text, 3 * PATH_UNITS, first);
  text16_append(text, 3 * PATH_UNITS, profile);
  text16_append(text, 3 * PATH_UNITS, last);
  show_launcher_error(text);
}

// The install folder's leftovers of a replacement or a copy cut short: the replacement
// itself, the new copy of the launcher, and the new copy of the replacement that the update
// was writing (which no later update looks for when its release brings no new launcher).
void delete_replacement_leftovers(const wchar16* install_dir) {
  const wchar16* leftovers[] = {
      LAUNCHER_FILE_EXE LAUNCHER_REPLACEMENT_SUFFIX,
      LAUNCHER_FILE_EXE LAUNCHER_NEW_SUFFIX,
      LAUNCHER_FILE_EXE LAUNCHER_REPLACEMENT_SUFFIX LAUNCHER_NEW_SUFFIX,
  };
  for (const wchar16* name : leftovers) {
    wchar16 path[PATH_UNITS];
    text16_copy(path, PATH_UNITS, install_dir);
    if (path_append(path, PATH_UNITS, name) != 0) continue;
    os_set_normal_attributes_w(path);
    os_delete_w(path);
  }
}

} // namespace

int check_install_paths(const wchar16* profile, wchar16 install_dir[PATH_UNITS]) {
  if (text16_len(profile) >= (size_t)PATH_UNITS) return INSTALL_PATHS_TOO_LONG;
  text16_copy(install_dir, PATH_UNITS, profile);
  if (path_append(install_dir, PATH_UNITS, LAUNCHER_INSTALL_FOLDER) != 0) return INSTALL_PATHS_TOO_LONG;
  if (text16_len(install_dir) + 1 + longest_launcher_name() + 1 > (size_t)PATH_UNITS) return INSTALL_PATHS_TOO_LONG;
  // The update forms its paths in the system code page, where a character may take two
  // bytes, or have no place at all (then the folder's short name stands in).
  char data_dir[UPDATE_PATH_BYTES];
  const DataFolderResult acp = data_folder_acp(profile, data_dir);
  if (acp == DATA_FOLDER_TOO_LONG) return INSTALL_PATHS_TOO_LONG;
  if (acp == DATA_FOLDER_NOT_IN_CODE_PAGE) return INSTALL_PATHS_NOT_IN_CODE_PAGE;
  return INSTALL_PATHS_FIT;
}

int path_append(wchar16* path, int cap, const wchar16* more) {
  size_t len = text16_len(path);
  // Doubled separators at the end go, but a root ("\\") stays.
  while (len > 1 && path[len - 1] == u'\\' && path[len - 2] == u'\\') path[--len] = 0;
  while (*more == u'\\') more++;
  bool separator = len > 0 && path[len - 1] != u'\\';
  size_t need = len + (separator ? 1 : 0) + text16_len(more) + 1;
  if (separator) text16_append(path, (size_t)cap, ZTEXT("\\"));
  text16_append(path, (size_t)cap, more);
  return need <= (size_t)cap ? 0 : -1;
}

StartupEnd engine_handoff(LauncherState* state) {
  wchar16 path[PATH_UNITS];
  delete_replacement_leftovers(state->install_dir);

  text16_copy(path, PATH_UNITS, state->install_dir);
  path_append(path, PATH_UNITS, LAUNCHER_FILE_ENGINE);
  void* engine = os_library_load_w(path);
  if (!engine) {
    show_launcher_error(LAUNCHER_TEXT_LOAD_FAILED);
    return end_with(1);
  }
  typedef int (*EngineStart)(void* instance, void* previous, wchar16* command_line, int show_flag);
  EngineStart start = reinterpret_cast<EngineStart>(os_library_symbol(engine, "engine_start"));
  if (!start) start = reinterpret_cast<EngineStart>(os_library_symbol(engine, "_Z12engine_startv"));
  if (!start) {
    os_library_free(engine);
    wchar16 text[512];
    wchar16 home[256];
    utf8_to_text16(home, 256, zelk_settings::HOME_URL);
    text16_copy(text, 512, LAUNCHER_TEXT_VISIT);
    text16_append(text, 512, home);
    text16_append(text, 512, LAUNCHER_TEXT_GET_NEW_CLIENT);
    show_launcher_error(text);
    return StartupEnd{1, 1};
  }
  // A page's link reaches the engine as one word, so the engine cannot read options in it.
  static wchar16 engine_line[COMMAND_LINE_UNITS];
  engine_command_line(state->command_line, engine_line, COMMAND_LINE_UNITS);
  if (start(state->instance, nullptr, engine_line, state->show_flag) != 0) {
    wchar16 text[512];
    wchar16 help[256];
    utf8_to_text16(help, 256, zelk_settings::HELP_URL);
    text16_copy(text, 512, LAUNCHER_TEXT_ENGINE_FAILED_1);
    text16_append(text, 512, ZTEXT("\n"));
    text16_append(text, 512, LAUNCHER_TEXT_ENGINE_FAILED_2);
    text16_append(text, 512, ZTEXT("\n"));
    text16_append(text, 512, LAUNCHER_TEXT_ENGINE_FAILED_3);
    text16_append(text, 512, help);
    text16_append(text, 512, LAUNCHER_TEXT_ENGINE_FAILED_4);
    show_launcher_error(text);
  }
  os_library_free(engine);
  return end_with(0);
}

StartupEnd run_startup(void* instance, const wchar16* command_line) {
  LauncherState* state = &launcher_state;
  launcher_state_reset();
  // Before anything can use OpenSSL: no configuration file is ever read.
  crypto_setup();
  // 1. The command line as received, cut to 2047 units.
  text16_copy(state->command_line, COMMAND_LINE_UNITS, command_line ? command_line : ZTEXT(""));
  state->instance = instance;
  state->show_flag = 1;

  // 2. A replacement launcher copies itself into place, starts that and ends.
  wchar16 own[PATH_UNITS];
  if (os_module_path_w(own, PATH_UNITS) == 0) own[0] = 0;
  // One that cannot tells the user why and ends with 1: the next start of the launcher in
  // place fetches the replacement again.
  if (is_replacement_path(own)) {
    const int copied = replace_launcher(own, state->command_line);
    if (copied == LAUNCHER_COPY_STARTED) return end_with(0);
    wchar16 target[PATH_UNITS];
    text16_copy(target, PATH_UNITS, own);
    target[text16_len(target) - text16_len(LAUNCHER_REPLACEMENT_SUFFIX)] = 0;
    show_launcher_copy_failure(copied, target);
    return end_with(1);
  }

  // 3. The install folder is the profile folder with "zelk" appended. An empty profile
  // counts as unset (a relative path could never equal the own path). One too long for the
  // paths the launcher and the update form in it is refused with a message: a cut path
  // would install the client under cut names and never finish. So is one that the update
  // cannot name in the system code page, before any installation is offered.
  wchar16 installed[PATH_UNITS];
  wchar16 profile[PROFILE_READ_UNITS];
  if (os_getenv_w(LAUNCHER_PROFILE_VARIABLE, profile, PROFILE_READ_UNITS) <= 0) return end_with(0);
  const int fit = check_install_paths(profile, state->install_dir);
  if (fit == INSTALL_PATHS_TOO_LONG) {
    show_profile_refused(LAUNCHER_TEXT_PROFILE_TOO_LONG_1, profile, LAUNCHER_TEXT_PROFILE_TOO_LONG_2);
    return end_with(1);
  }
  if (fit == INSTALL_PATHS_NOT_IN_CODE_PAGE) {
    show_profile_refused(LAUNCHER_TEXT_PROFILE_NOT_IN_CODE_PAGE_1, profile, LAUNCHER_TEXT_PROFILE_NOT_IN_CODE_PAGE_2);
    return end_with(1);
  }
  text16_copy(installed, PATH_UNITS, state->install_dir);
  path_append(installed, PATH_UNITS, LAUNCHER_FILE_EXE);

  // 4. Any other copy hands over to the installed one, installing itself first when that
  // cannot be started. An installation that cannot copy the launcher, or start the copy,
  // tells the user why and ends with 1.
  if (text16_cmp(own, installed) != 0) {
    if (start_process(installed, state->command_line) == 0) return end_with(0);
    os_make_dir_w(state->install_dir);
    const int copied = install_program_copy(own, installed);
    int end = LAUNCHER_COPY_STARTED;
    if (copied != 0) {
      end = copied == OS_DISK_FULL ? LAUNCHER_COPY_DISK_FULL : LAUNCHER_COPY_UNWRITABLE;
    } else if (start_process(installed, state->command_line) != 0) {
      end = LAUNCHER_COPY_NOT_STARTED;
    }
    if (end == LAUNCHER_COPY_STARTED) return end_with(0);
    show_launcher_copy_failure(end, installed);
    return end_with(1);
  }

  // 5. Instance check through the client mutex and the launcher mutex.
  int existed = 0;
  intptr_t client = os_mutex_open(LAUNCHER_CLIENT_MUTEX, &existed);
  bool client_running = !client || existed;
  if (client) os_mutex_close(client);
  if (!client_running) {
    // 5.2 No client: become the launcher at work, holding its mutex to the end.
    launcher_mutex_held = os_mutex_open(LAUNCHER_LAUNCHER_MUTEX, &existed);
    if (!launcher_mutex_held || existed) return end_with(0);
  } else {
    // 5.3 A client runs inside another launcher: give it this command line, unparsed.
    intptr_t launcher = os_mutex_open(LAUNCHER_LAUNCHER_MUTEX, &existed);
    if (!launcher || !existed) return end_with(0);
    os_mutex_close(launcher);
    return engine_handoff(state);
  }

  // 6. Options.
  CommandOptions options;
  parse_command_line(state, &options);

  // 7. OEM block; OEM mode is on when it made the picture.
  if (options.oem_host_path[0] && options.oem_offset != 0) read_oem_block(options.oem_host_path, options.oem_offset);
  bool oem_mode = state->oem_picture != nullptr;

  // 8. Installation check.
  state->not_installed = 0;
  if (!state->autostart_seen) state->not_installed = marker_present(state) ? 0 : 1;

  // 9. Installation.
  if (state->not_installed) {
    if (oem_mode) {
      run_oem_install_dialog();
      make_download_folder(state);
    } else {
      run_plain_install_dialog();
      release_dialog_brush(state);
    }
    append_engine_options(state, oem_mode);
  }

  // Links on web pages reach this launcher: the handler is registered, or mended when it
  // names another place.
  ensure_link_handler(LINK_HANDLER_KEY, installed);

  // 10. Update: the worker, the first status text, the window loop.
  os_thread_start(update_thread, nullptr);
  status_set_text(LAUNCHER_TEXT_STARTING);
  if (oem_mode) {
    run_update_dialog();
  } else if (run_status_window() && status_code() >= 0 && status_code() < 100) {
    // The window went because the worker asked it to (WM_STATUS_CLOSE) on its way to ending
    // the process itself: after starting a replacement launcher, or after a file it could
    // not write. Going on to the hand-off here would delete the replacement it has just
    // started (step 11.1) or start the engine beside a failed update, so wait for the end.
    for (;;) os_sleep(1000);
  }
  release_oem_handles(state);
  if (status_code() < 0) {
    show_launcher_error(LAUNCHER_TEXT_UPDATE_FAILED);
    return end_with(1);
  }

  // 11. Engine hand-off.
  return engine_handoff(state);
}

int launcher_entry(void* instance, void* previous, const wchar16* command_line, int show_command) {
  StartupEnd end = run_startup(instance, command_line);
  if (end.by_return) return end.code;
  os_exit(end.code);
}
