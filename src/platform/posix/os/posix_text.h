// Conversions at the Linux boundary, shared by the posix os_*.cpp files: UTF-16 and the
// system code page (936) to and from UTF-8, and Windows-form paths to kernel paths.
#pragma once
#include <cstddef>
#include "os_types.h"

// Longest kernel path we build (UTF-8 bytes with the terminator).
constexpr size_t POSIX_PATH_BYTES = 4096;

// UTF-16 / system code page -> UTF-8 and back, bounded and always terminated, cut on a
// whole character; unconvertible input becomes U+FFFD (or '?' in the code page). Return
// the units/bytes written without the terminator.
size_t posix_text16_to_utf8(char* out, size_t cap, const wchar16* text);
size_t posix_utf8_to_text16(wchar16* out, size_t cap, const char* text);
size_t posix_acp_to_utf8(char* out, size_t cap, const char* text);
size_t posix_utf8_to_acp(char* out, size_t cap, const char* text);

// A path as the program writes it (backslashes, UTF-16 or code page 936) to the kernel's
// form (slashes, UTF-8). 0, or -1 when it does not fit or is empty.
int posix_path_from_w(const wchar16* path, char out[POSIX_PATH_BYTES]);
int posix_path_from_acp(const char* path, char out[POSIX_PATH_BYTES]);

// Makes a kernel path absolute (against the current folder) and removes ".", ".." and
// repeated or trailing slashes, without asking the file system. 0 or -1.
int posix_path_normalise(const char* path, char out[POSIX_PATH_BYTES]);

// A kernel path in the form the program sees: every '/' becomes a backslash.
size_t posix_path_to_w(wchar16* out, size_t cap, const char* kernel_path);

// The program word of a command-line text, by the rule that os_split_command_line applies
// to the first word: a quoted name runs to the next quotation mark that is not doubled (two
// marks in a row inside it stand for one), a plain one to the first blank. Returns where the
// next word may begin (the blanks after the program word skipped).
const wchar16* posix_after_program_word(const wchar16* text);

// Quotes a program word so that this rule gives it back unchanged, whatever it holds: plain
// when it has no blank and does not begin with a quotation mark, else in quotation marks
// with its own marks doubled. Units written, 0 when it does not fit into cap units.
size_t posix_quote_program_word(wchar16* out, size_t cap, const wchar16* word);
