// Web page addresses in the form the shell takes them.
#include "web_page.h"

#include "text16.h"

void page_address(const char* address_utf8, WCHAR* out) {
  utf8_to_text16(out, PAGE_ADDRESS_UNITS, address_utf8);
}

void open_page(HWND owner, const char* address_utf8) {
  WCHAR address[PAGE_ADDRESS_UNITS];
  page_address(address_utf8, address);
  ShellExecuteW(owner, nullptr, address, nullptr, nullptr, SW_SHOWNORMAL);
}
