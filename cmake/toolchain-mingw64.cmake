# Cross-compiles zelk for 64-bit Windows with mingw-w64 (the posix-threads flavour, since the
# tree uses C++ threads and mutexes) into static programs that need no mingw runtime DLLs.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DZELK_WIN_DEPS=<folder holding the cross-built OpenSSL and GoogleTest>
#
# scripts/windows does this, builds the dependencies into its cache and runs the tests under
# Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ZELK_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZELK_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZELK_MINGW_PREFIX}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${ZELK_MINGW_PREFIX}-gcc-ar-posix ${ZELK_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB NAMES ${ZELK_MINGW_PREFIX}-gcc-ranlib-posix ${ZELK_MINGW_PREFIX}-ranlib)

# Where the cross-built dependencies are: the sysroot of the compiler, then our own folder.
set(ZELK_WIN_DEPS "" CACHE PATH "Folder of the cross-built OpenSSL (openssl/) and GoogleTest (gtest/)")
set(CMAKE_FIND_ROOT_PATH /usr/${ZELK_MINGW_PREFIX})
if(ZELK_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZELK_WIN_DEPS}/openssl ${ZELK_WIN_DEPS}/gtest)
  set(OPENSSL_ROOT_DIR ${ZELK_WIN_DEPS}/openssl)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Static C and C++ runtimes and winpthreads: zelk.exe and zelken.dll run from a bare folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# printf and friends from mingw's own C99 implementation, not the system's older one, so
# "%zu", "%lld" and the like mean what they mean on Linux (and -Wformat checks them so).
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# zelk.rc keeps its Chinese texts in UTF-8 under #pragma code_page(65001); windres reads it
# as such and must not run it through a preprocessor that guesses another charset.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

# Test programs run under Wine (64-bit). scripts/windows sets up the prefix and display.
find_program(ZELK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ZELK_WINE)
  find_program(ZELK_WINE NAMES wine64 wine)
endif()
if(ZELK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELK_WINE})
  # Under Wine a program sees the build folder through drive Z: (the Linux root). Tests that
  # hand a built file's path to the program put this in front of it.
  set(ZELK_TARGET_PATH_PREFIX "Z:")
endif()
