// Putting new content in place of a local file without ever leaving a part of it there: the
// content is written beside the file, checked, and moved over it in one replacing move. A
// file held for a moment (a scanner reading what was just written) is tried again for a few
// seconds; one that is held on is set aside ("%s_del.%d") so the new one can take its name.
#pragma once
#include <cstdint>
#include "busy_retry.h"
#include "file_digest.h"

// Bytes written between two looks at whether the session is ending.
constexpr int32_t REPLACE_WRITE_STEP = 1 << 20;

enum ReplaceResult {
  REPLACE_DONE = 0,        // the file has the new content
  REPLACE_MISMATCH = -1,   // written in full, but it does not have the expected identity
  REPLACE_UNWRITTEN = 1,   // not written in full (a write failed, or the session is ending)
  REPLACE_NO_ACCESS = 2,   // the new file could not be made or put in place, even after waiting
  REPLACE_DISK_FULL = 3,   // the disk is full
};

// Writes `size` bytes to "<path>.zelk-new", hands them to the disk, checks the written file
// against `identity` (when not nullptr), and moves it over `path` (read-only cleared). On
// every result but REPLACE_DONE the new file is removed again and `path` is as it was.
ReplaceResult replace_file(const char* path, const uint8_t* data, int32_t size,
                           const uint8_t* identity);

// replace_file as a commit of the client's files: marked for the end of the session (none
// starts while the session is ending), and ending the process after telling the user when
// the disk is full or the file cannot be put in place. Returns REPLACE_DONE,
// REPLACE_MISMATCH or REPLACE_UNWRITTEN.
ReplaceResult commit_file(const char* path, const uint8_t* data, int32_t size, const uint8_t* identity);

// Removes what a commit cut short by the end of the process left beside `path`.
void delete_new_copy(const char* path);

// Creates every missing folder on the way to the file `path` (system code page), split on
// whole characters. 0, or -1.
int make_parent_folders(const char* path);
