// What a built zelk-server or zelk-release is: its version, how it was built, and the
// libraries it runs on. `--version` prints it, and the server's metrics carry it as the
// labels of zelk_build_info, so a fleet shows which build each machine runs.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct BuildInfo {
  std::string version;     // the project's version, MAJOR.MINOR.PATCH.BUILD
  std::string build_type;  // CMake's build type: Release, Debug, ...
  std::string compiler;    // the compiler's name and version
  std::string openssl;     // the OpenSSL the process runs on (not only the one it was built on)
};

BuildInfo build_info();
// The labels of zelk_build_info, in a fixed order.
std::vector<std::pair<std::string, std::string>> build_info_labels(const BuildInfo& info);
// "PROGRAM VERSION (build type, compiler, OpenSSL ...)", one line without its newline.
std::string build_info_line(const char* program);
