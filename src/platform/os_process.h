// Processes, threads, named mutexes, libraries, environment and the own module path.
#pragma once
#include <cstddef>
#include <cstdint>
#include "os_types.h"

// The module instance handle of the running program (an HINSTANCE on Windows; on Linux an
// opaque non-null value).
void* os_module_instance();

// Full path of the running program, in UTF-16, in the same form as paths built from
// os_getenv_w("USERPROFILE") so the two can be compared exactly. Units written, 0 on failure.
size_t os_module_path_w(wchar16* out, size_t cap);

// The command-line text after the program name, as the process was given it.
const wchar16* os_command_line_w();

// Environment. Returns the length of the value copied (cut to cap - 1 and terminated), or
// -1 when the variable is not set. On Linux "USERPROFILE" falls back to HOME.
int os_getenv_w(const wchar16* name, wchar16* out, size_t cap);
int os_getenv(const char* name, char* out, size_t cap);   // system code page
// Sets (or, with a null value, removes) a variable of this process, seen by the processes it
// starts afterwards. UTF-8 name and value. 0 or -1.
int os_setenv(const char* name, const char* value);

// Starts `path` with the full command-line text `command_line` (which, as on Windows,
// begins with the program itself). The child inherits no handle, gets the caller's
// environment and folder, and sees exactly this text. 0 when started, -1 otherwise.
int os_create_process_w(const wchar16* path, const wchar16* command_line);

// For tests and tools: a process that is watched. It starts like os_create_process_w, with
// the child's standard output and error going to the file output_path (created or cut; null
// keeps the caller's). 0 when it could not be started.
typedef intptr_t OsProcess;
OsProcess os_start_process_w(const wchar16* path, const wchar16* command_line, const wchar16* output_path);
// Waits up to max_ms of real time. 0 when it has ended (*exit_code set, the handle is
// released), 1 when it still runs.
int os_wait_process(OsProcess process, uint32_t max_ms, int* exit_code);
// Ends it if it still runs, waits for that and releases the handle.
void os_end_process(OsProcess process);
// Start, wait up to max_ms, end it if it has not ended. 0 with *exit_code set; 1 when it had
// not ended; -1 when it could not be started.
int os_run_process_w(const wchar16* path, const wchar16* command_line, const wchar16* output_path,
                     uint32_t max_ms, int* exit_code);

// For tests: the processes that this process's children leave behind (a launcher hands over
// to another and ends) stay this process's own, so that os_end_descendants can end every one
// of them, also after a failure. 0, or -1 where the system cannot do it.
int os_watch_descendants();
void os_end_descendants();

[[noreturn]] void os_exit(int code);

// Threads: started detached; the handle is not kept.
int os_thread_start(int (*body)(void* arg), void* arg);
uint32_t os_thread_id();

// Named mutexes, seen by every process of the user, gone when their last holder ends.
// Create or open: returns a handle (or 0) and sets *existed when the mutex was there
// already (held by another handle, of this process or another). Never waits or owns.
intptr_t os_mutex_open(const wchar16* name, int* existed);
void os_mutex_close(intptr_t mutex);

// Shared libraries (the engine "zelken.dll" is an ELF object on Linux under that name).
void* os_library_load_w(const wchar16* path);
void* os_library_symbol(void* library, const char* name);
void os_library_free(void* library);

// The memory of this process that is resident now (in RAM, not swapped out), in bytes;
// 0 when the system does not tell.
uint64_t os_resident_bytes();

// Strong random bytes for key material. 0 or -1.
int os_random_bytes(void* buffer, size_t n);
