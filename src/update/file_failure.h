// What the worker does when a file of the client cannot be opened for writing at all: it
// tells the user, closes the status window and ends the process with exit code 1.
#pragma once

[[noreturn]] void fail_file_access(const char* path);
