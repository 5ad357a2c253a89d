// Code pages: the system code page (936, GBK, on the Linux side), UTF-16 and the
// Windows command-line rules.
#pragma once
#include <cstddef>
#include "os_types.h"

// System code page <-> UTF-16, into cap units/bytes, always terminated, cut on a whole
// character. Return the units/bytes written (without the terminator).
size_t os_acp_to_text16(wchar16* out, size_t cap, const char* text);
size_t os_text16_to_acp(char* out, size_t cap, const wchar16* text);

// Splits a command-line text into words by the Windows rules (blanks separate, quotation
// marks group, backslashes before a quotation mark escape). The result is one allocation:
// free it with os_free_argv. *count receives the number of words.
wchar16** os_split_command_line(const wchar16* text, int* count);
void os_free_argv(wchar16** words);

// Quotes one word so that os_split_command_line gives it back unchanged (a word without
// blanks or quotation marks stays as it is). Returns the units written, 0 when it does not
// fit into cap units (then the output is cut and not to be used).
size_t os_quote_word(wchar16* out, size_t cap, const wchar16* word);
