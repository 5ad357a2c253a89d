// Fuzzes the OEM block reader over arbitrary host files. The input is the whole host file;
// its first four bytes (little-endian) also give the OEM offset. Every size in the block is
// checked against the file before anything is allocated, so memory stays within a small
// multiple of the input's size whatever the block claims.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_folder.h"
#include "launcher_state.h"
#include "oem_block.h"
#include "text16.h"
#include "winapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder& folder = fuzz_folder();
  if (!folder.write("host.bin", data, size)) return 0;
  const std::string host = folder.at("host.bin");

  int32_t offset = 0;
  if (size >= 4) offset = (int32_t)((uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) | ((uint32_t)data[3] << 24));
  wchar16 path[512];
  utf8_to_text16(path, 512, host.c_str());

  launcher_state_reset();
  text16_copy(launcher_state.link_name, LINK_NAME_UNITS, ZTEXT("dir\\name.bin"));
  read_oem_block(path, offset);
  if (launcher_state.oem_picture) DeleteObject(static_cast<HBITMAP>(launcher_state.oem_picture));
  if (launcher_state.oem_icon_large) DestroyIcon(static_cast<HICON>(launcher_state.oem_icon_large));
  if (launcher_state.oem_icon_small) DestroyIcon(static_cast<HICON>(launcher_state.oem_icon_small));
  launcher_state_reset();
  return 0;
}
