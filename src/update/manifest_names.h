// What a release's files may be called and how large they may be: one rule for the release
// tool, for the client's check of every manifest it receives or loads, and for the folders
// the client makes. Names are in the system code page with '\' (or '/') separators; they
// are split only after their conversion to UTF-16, so the second byte of a double-byte
// character (0x5C is a backslash in ASCII) never counts as a separator.
#pragma once
#include <cstddef>
#include <cstdint>
#include "os_types.h"

// Sizes and offsets of a download are signed 32-bit.
constexpr int64_t MANIFEST_FILE_SIZE_MAX = 0x7fffffff;
// Longest manifest name in bytes (the entry keeps 127 bytes and a terminator).
constexpr int MANIFEST_NAME_MAX_BYTES = 127;

// Files in the data folder that are the client's own, and the endings it gives to copies
// of a file beside it: the set-aside copy of a busy file ("%s_del.%d", 0 to 9), the new
// content written before it replaces the file, and the replacement launcher (".n.exe").
#define CLIENT_MANIFEST_FILE "resources.dat"
#define CLIENT_STAMP_FILE "upgrade.dat"
#define CLIENT_REPLACEMENT_LAUNCHER "zelk.exe.n.exe"
#define CLIENT_REPLACEMENT_SUFFIX ".n.exe"
#define CLIENT_ASIDE_FORMAT "%s_del.%d"
#define CLIENT_NEW_SUFFIX ".zelk-new"
constexpr int CLIENT_ASIDE_COPIES = 10;
// The most bytes the client appends to a file's path: ".zelk-new" (the 6 of "_del.9" fit
// inside it).
constexpr int CLIENT_PATH_SUFFIX_MAX = 9;

// Every name the launcher and the update write in the data folder of their own accord (not
// named by a release): the manifest, the stamp, the launcher, its replacement and the
// launcher's own copy, each also with the endings a commit gives it. The data folder must
// leave room for the longest of them.
constexpr const char* CLIENT_OWN_WRITTEN_NAMES[] = {
    CLIENT_MANIFEST_FILE CLIENT_NEW_SUFFIX,
    CLIENT_STAMP_FILE CLIENT_NEW_SUFFIX,
    "zelk.exe" CLIENT_NEW_SUFFIX,
    "zelk.exe_del.9",
    CLIENT_REPLACEMENT_LAUNCHER CLIENT_NEW_SUFFIX,
    CLIENT_REPLACEMENT_LAUNCHER "_del.9",
};
constexpr size_t longest_client_own_name() {
  size_t longest = 0;
  for (const char* name : CLIENT_OWN_WRITTEN_NAMES) {
    size_t n = 0;
    while (name[n]) n++;
    if (n > longest) longest = n;
  }
  return longest;
}
// The bytes the longest of them takes after the data folder, its separator included.
constexpr size_t CLIENT_OWN_NAME_RESERVE = 1 + longest_client_own_name();

// Why `name` cannot be a manifest name, or nullptr when it can. Refused: an empty name, an
// absolute, drive or network path, an empty component, "." or "..", characters Windows file
// names cannot hold (\ / : * ? " < > | and controls, inside a component), a component ending
// in a blank or a dot, a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and their
// superscript forms, CONIN$, CONOUT$) alone or followed by blanks or an extension, bytes
// that are not text of the system code page, more than 127 bytes, and the client's own
// names (resources.dat, upgrade.dat, zelk.exe.n.exe, and a last component ending in _del.0
// to _del.9 or in .zelk-new), all compared as the file system compares names.
const char* manifest_name_problem(const char* name);
// Why a file of `size` bytes cannot be entry `index` of a manifest, or nullptr: negative or
// above MANIFEST_FILE_SIZE_MAX, or an empty first entry (the launcher must be a program).
const char* manifest_size_problem(int64_t size, int index);
// Why these names (each accepted by manifest_name_problem; names[0] is the launcher) cannot
// stand in one manifest, or nullptr: two names that are one file on Windows (letter case
// folded, '/' taken for '\'), a name that is also the folder of another, or a name equal to
// the one the launcher's replacement is fetched under. *which receives the index of the
// later name of the clash. -1 for no memory is reported as a problem too.
const char* manifest_names_clash(const char* const* names, int count, int* which);

// 1 when the name passes manifest_name_problem (kept for the callers that only ask yes/no).
int manifest_name_is_safe(const char* name);

// The name (or any path) in UTF-16, into cap units: its length, or -1 when its bytes are not
// text of the system code page (they do not come back unchanged) or it does not fit.
int name_to_text16(const char* name, wchar16* out, int cap);
// The folder part of a path in the system code page, as UTF-16 (everything before its last
// separator, found on whole characters): its length, 0 when the path has no folder part,
// -1 when the path is not text of the system code page or does not fit.
int path_folder_text16(const char* path, wchar16* out, int cap);
