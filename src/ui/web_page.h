// Opening the product's web pages (addresses from the settings, in UTF-8) with the user's
// default handler for web addresses.
#pragma once
#include "winapi.h"

constexpr int PAGE_ADDRESS_UNITS = 512;

// The address in UTF-16 into out (PAGE_ADDRESS_UNITS units, cut to fit).
void page_address(const char* address_utf8, WCHAR* out);
// ShellExecuteW with the default verb, no parameters, no folder, shown normally.
void open_page(HWND owner, const char* address_utf8);
