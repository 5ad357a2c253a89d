// What the worker does when a file of the client cannot be written: it tells the user why,
// closes the status window and ends the process with exit code 1. The previous files stay
// as they were, since a new file replaces its target only once it is complete and checked.
#pragma once

// "访问文件'<path>'失败": the file cannot be opened or put in place, even after waiting.
[[noreturn]] void fail_file_access(const char* path);
// The disk is full: the user is told so, with the file that did not fit.
[[noreturn]] void fail_disk_full(const char* path);
// A path of the release does not fit 259 bytes inside this user's data folder.
[[noreturn]] void fail_path_too_long(const char* path);
