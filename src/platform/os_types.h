// The few types every layer shares with the platform: the UTF-16 code unit and its literal.
// This and the rest of src/platform are the only code that knows which system it runs on.
#pragma once

#if defined(_WIN32)
typedef wchar_t wchar16;
#define ZTEXT(s) L##s
#else
typedef char16_t wchar16;
#define ZTEXT(s) u##s
#endif

// Marks a printf-style function for the compiler's format checks. On Windows the plain
// "printf" archetype means the system's older printf (no "%zu"); the tree prints through
// mingw's C99 one, which is "gnu_printf" there.
#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
#define ZELK_PRINTF(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__)
#define ZELK_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define ZELK_PRINTF(format_index, first_arg)
#endif
