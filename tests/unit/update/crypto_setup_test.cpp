// A configuration file planted where OpenSSL would read one changes nothing once the
// library is started by crypto_setup. The planted file loads the "null" provider beside the
// default one: harmless to any other program that reads it while a case runs (MD5 still
// works), but it shows whether it was read. Each case runs in a fresh process (OpenSSL reads
// its configuration once per process).
#include "crypto_setup.h"
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "md5_digest.h"
#include "os.h"
#include "update_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const PLANTED =
    "openssl_conf = planted_init\n"
    "[planted_init]\nproviders = planted_providers\n"
    "[planted_providers]\ndefault = planted_default\nnull = planted_null\n"
    "[planted_default]\nactivate = 1\n"
    "[planted_null]\nactivate = 1\n";

// What this library would read without OPENSSL_CONF: openssl.cnf in the folder it was
// built to name.
fs::path built_in_configuration() {
  std::string dir = OpenSSL_version(OPENSSL_DIR);  // OPENSSLDIR: "<folder>"
  const size_t open = dir.find('"'), close = dir.rfind('"');
  if (open == std::string::npos || close <= open) return {};
  return fs::u8path(dir.substr(open + 1, close - open - 1)) / "openssl.cnf";
}

// Exit code 0 when MD5 gives the RFC 1321 answer for "abc" and no configuration was read
// (the null provider is not loaded), 3 when the planted configuration was read, 5 when MD5
// is wrong.
[[noreturn]] void exit_with_verdict() {
  uint8_t d[MD5_SIZE];
  md5_digest("abc", 3, d);
  const uint8_t abc[MD5_SIZE] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  if (std::memcmp(d, abc, MD5_SIZE) != 0) std::_Exit(5);
  std::_Exit(OSSL_PROVIDER_available(nullptr, "null") ? 3 : 0);
}

// The planted file does what it says when a process reads its configuration, and after
// crypto_setup nothing is read, even when a later call asks for it.
void expect_read_unless_set_up() {
  EXPECT_EXIT(
      {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        exit_with_verdict();
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        if (crypto_setup() != 0) std::_Exit(4);
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        exit_with_verdict();
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace

TEST(CryptoSetup, AConfigurationNamedByTheEnvironmentChangesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string planted = unique_temp_path("zelk-planted") + ".cnf";
  std::ofstream(planted) << PLANTED;

  // The variable is set before the process of each case starts, as a planted one would be
  // (the C library reads its copy of the environment at the start).
  os_setenv("OPENSSL_CONF", planted.c_str());
  expect_read_unless_set_up();
  os_setenv("OPENSSL_CONF", nullptr);
  fs::remove(planted);
}

// At the folder the library names, where that is free to plant in (the Windows build's; a
// system's own file is never touched).
TEST(CryptoSetup, AConfigurationPlantedInTheLibrarysFolderChangesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path built_in = built_in_configuration();
  std::error_code ec;
  // A death test's process runs this test again from its start, and finds the file that
  // its parent planted: only a file that holds something else is another's.
  const auto planted_here = [&] {
    std::ifstream in(built_in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == PLANTED;
  };
  if (built_in.empty() || (fs::exists(built_in, ec) && !planted_here()))
    GTEST_SKIP() << "the library's own configuration is in place";
  os_setenv("OPENSSL_CONF", nullptr);
  fs::create_directories(built_in.parent_path(), ec);
  std::ofstream(built_in) << PLANTED;
  if (!fs::exists(built_in, ec)) GTEST_SKIP() << "no configuration can be planted at " << built_in.u8string();
  expect_read_unless_set_up();
  fs::remove(built_in, ec);
}
