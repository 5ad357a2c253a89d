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
