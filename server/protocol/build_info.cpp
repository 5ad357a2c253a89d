// The build's description, from the definitions CMake passes this file alone (so a new
// version rebuilds one file) and from OpenSSL at run time.
#include "build_info.h"

#include <openssl/crypto.h>

#ifndef ZELK_BUILD_VERSION
#error "CMake defines ZELK_BUILD_VERSION and ZELK_BUILD_TYPE for this file"
#endif

namespace {

std::string compiler_name() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown compiler";
#endif
}

}  // namespace

BuildInfo build_info() {
  BuildInfo info;
  info.version = ZELK_BUILD_VERSION;
  info.build_type = ZELK_BUILD_TYPE;
  info.compiler = compiler_name();
  info.openssl = OpenSSL_version(OPENSSL_VERSION);
  return info;
}

std::vector<std::pair<std::string, std::string>> build_info_labels(const BuildInfo& info) {
  return {{"version", info.version},
          {"build_type", info.build_type},
          {"compiler", info.compiler},
          {"openssl", info.openssl}};
}

std::string build_info_line(const char* program) {
  BuildInfo info = build_info();
  return std::string(program) + " " + info.version + " (" + info.build_type + " build, " + info.compiler + ", " +
         info.openssl + ")";
}
