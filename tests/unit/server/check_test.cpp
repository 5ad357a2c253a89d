// zelk-server --check: a good setup passes every check, and each broken setup fails the
// one check it should, with its reason, while every other check still passes.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <unistd.h>

#include "manifest_names.h"
#include "os_net.h"
#include "release_builder.h"
#include "release_store.h"
#include "server_check.h"
#include "server_fixture.h"
#include "zelk_settings.h"

namespace fs = std::filesystem;

namespace {

const std::string SECRET(64, 'a');

// A UDP socket on a free loopback port, bound without address reuse as any other program's
// socket may be, and held for as long as the record lives.
struct HeldPort {
  const OsNet* net = os_net();
  OsSocket socket = OS_NO_SOCKET;
  int port = 0;
  HeldPort() {
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 100 && port == 0; attempt++) {
      int p = 20000 + (int)(pick() % 40000);
      socket = net->udp_socket(net->self);
      net->set_options(net->self, socket, 0, 65536, 65536);
      if (net->bind(net->self, socket, 0x0100007f, (uint16_t)((p >> 8) | (p << 8))) == 0) {
        port = p;
      } else {
        net->close(net->self, socket);
        socket = OS_NO_SOCKET;
      }
    }
  }
  ~HeldPort() {
    if (socket != OS_NO_SOCKET) net->close(net->self, socket);
  }
};

int free_port() { return HeldPort().port; }

EVP_PKEY* make_rsa(int bits, unsigned exponent) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(c, bits) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(c, e) == 1)
    EVP_PKEY_keygen(c, &key);
  BN_free(e);
  EVP_PKEY_CTX_free(c);
  return key;
}

// A key whose private exponent is off by two: it reads as a PEM key of the right size but
// decrypts nothing its public half encrypted.
EVP_PKEY* make_damaged_rsa() {
  EVP_PKEY* good = make_rsa(1024, 3);
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  constexpr int N = (int)std::size(names);
  BIGNUM* v[N] = {};
  for (int i = 0; i < N; i++) EVP_PKEY_get_bn_param(good, names[i], &v[i]);
  BN_add_word(v[2], 2);
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  for (int i = 0; i < N; i++) OSSL_PARAM_BLD_push_BN(b, names[i], v[i]);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* bad = nullptr;
  if (EVP_PKEY_fromdata_init(c) == 1) EVP_PKEY_fromdata(c, &bad, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(c);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(b);
  for (BIGNUM* n : v) BN_free(n);
  EVP_PKEY_free(good);
  return bad;
}


struct CheckRun {
  int result = 0;
  std::vector<std::string> lines;     // what the checks printed
  std::vector<std::string> progress;  // the progress lines
};

std::vector<std::string> lines_of(FILE* f) {
  std::vector<std::string> lines;
  rewind(f);
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, f)) lines.push_back(std::string(buffer, strcspn(buffer, "\n")));
  fclose(f);
  return lines;
}

// A release, a configuration file for one login and update process, the build's key, a
// free port and a log path: a setup every check passes. Cases spoil one part of it.
struct CheckSetup {
  std::string folder, release, config, key, log;
  int port = 0;
  std::vector<std::string> extra;  // more arguments
  int64_t large_bytes = 64ll << 20;

  CheckSetup() {
    folder = make_temp_folder("zelk-check-test");
    release = folder + "/release";
    fs::create_directories(release + "/data");
    put("zelk.exe", "MZ the launcher");
    put("data/film.bin", std::string(300000, 'f'));
    ReleaseSummary summary;
    std::string error;
    EXPECT_EQ(0, release_build(release, "", nullptr, &summary, &error)) << error;
    port = free_port();
    config = folder + "/zelk.conf";
    write_config({"secret " + SECRET, "update 1 127.0.0.1:" + std::to_string(port)});
    key = std::string(ZELK_TEST_KEY_DIR) + "/server_private.pem";
    log = folder + "/zelk-server.log";
  }
  ~CheckSetup() { fs::remove_all(folder); }

  void put(const std::string& name, const std::string& content) {
    std::ofstream(release + "/" + name, std::ios::binary) << content;
  }
  void write_config(const std::vector<std::string>& lines) {
    std::ofstream out(config);
    for (const std::string& l : lines) out << l << "\n";
    out.close();
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  }

  CheckRun run() const {
    std::vector<std::string> args = {"zelk-server", "--check", "--release", release, "--config", config,
                                     "--key", key, "--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ServerCheckSetup setup;
    setup.out = tmpfile();
    setup.progress.out = tmpfile();
    setup.progress.large_bytes = large_bytes;
    setup.launcher_key = zelk_settings::SERVER_PUBLIC_KEY;
    setup.launcher_key_length = sizeof zelk_settings::SERVER_PUBLIC_KEY;
    CheckRun r;
    r.result = server_check((int)argv.size(), argv.data(), setup);
    r.lines = lines_of(setup.out);
    r.progress = lines_of(setup.progress.out);
    return r;
  }
};

// Writes `key` (taken) as the setup's private key, a PEM file as scripts/keys makes it.
void use_key(CheckSetup* s, EVP_PKEY* key) {
  s->key = s->folder + "/key.pem";
  FILE* f = fopen(s->key.c_str(), "wb");
  ASSERT_TRUE(f && key);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  fs::permissions(s->key, fs::perms::owner_read | fs::perms::owner_write);
  EVP_PKEY_free(key);
}

// The release served before the setup's: the same files but the launcher.
std::string make_previous(CheckSetup* s) {
  std::string previous = s->folder + "/previous";
  fs::copy(s->release, previous, fs::copy_options::recursive);
  std::ofstream(previous + "/zelk.exe", std::ios::binary) << "MZ the launcher before";
  ReleaseSummary summary;
  std::string error;
  EXPECT_EQ(0, release_build(previous, "", nullptr, &summary, &error)) << error;
  return previous;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

TEST(ServerCheck, AGoodSetupPassesEveryCheck) {
  CheckSetup s;
  CheckRun r = s.run();
  EXPECT_EQ(0, r.result) << joined(r.lines);
  const char* checks[] = {"ok options: roles entry,login,update, listening on 127.0.0.1:",
                          "ok config ", "ok release ", "ok release files: all 2 match",
                          "ok manifest notice: ", "ok key ", "ok listen ", "ok log "};
  ASSERT_EQ(std::size(checks), r.lines.size()) << joined(r.lines);
  for (size_t i = 0; i < r.lines.size(); i++) EXPECT_EQ(0u, r.lines[i].rfind(checks[i], 0)) << r.lines[i];
  EXPECT_NE(std::string::npos, r.lines[5].find("the pair of this build's launcher key"));
  // A check leaves nothing behind: the log it tried is gone again, and a small release
  // shows no progress.
  EXPECT_FALSE(fs::exists(s.log));
  EXPECT_TRUE(r.progress.empty()) << joined(r.progress);
}

TEST(ServerCheck, AnUpdateServerNeedsNoKeyAndAKeptLogStaysAsItWas) {
  CheckSetup s;
  s.key = s.folder + "/no-such-key.pem";
  s.extra = {"--roles", "update"};
  std::ofstream(s.log) << "earlier lines\n";
  CheckRun r = s.run();
  EXPECT_EQ(0, r.result) << joined(r.lines);
  EXPECT_NE(std::string::npos, joined(r.lines).find("ok key: none needed (no login role)"));
  std::ifstream in(s.log);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("earlier lines\n", kept);
}

TEST(ServerCheck, ALargeReleaseShowsItsProgress) {
  CheckSetup s;
  s.large_bytes = 0;  // every release counts as large
  CheckRun r = s.run();
  EXPECT_EQ(0, r.result) << joined(r.lines);
  ASSERT_FALSE(r.progress.empty());
  EXPECT_EQ("zelk-server: checked 2/2 files, 0/0 MiB", r.progress.back());
}

TEST(ServerCheck, AnAdminEndpointIsCheckedWithItsToken) {
  CheckSetup s;
  std::ofstream(s.folder + "/admin.token") << "a-token-long-enough-to-hold\n";
  s.extra = {"--admin", "0.0.0.0:9100", "--admin-token", s.folder + "/admin.token"};
  CheckRun r = s.run();
  EXPECT_EQ(0, r.result) << joined(r.lines);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ("ok admin 0.0.0.0:9100: every request needs the token of " + s.folder + "/admin.token", r.lines.back());
  EXPECT_EQ(std::string::npos, joined(r.lines).find("a-token-long-enough")) << joined(r.lines);
}

TEST(ServerCheck, EachBrokenSetupFailsItsOwnCheck) {
  struct Case {
    const char* name;
    std::function<void(CheckSetup*)> spoil;
    const char* error;  // the start of the one error line
    const char* says;   // and what it says
  } cases[] = {
      {"missing file", [](CheckSetup* s) { fs::remove(s->release + "/data/film.bin"); },
       "error release: ", "data/film.bin"},
      {"changed file", [](CheckSetup* s) { s->put("data/film.bin", std::string(300000, 'g')); },
       "error release file ", "data/film.bin does not match its identity"},
      {"no release", [](CheckSetup* s) { fs::remove(s->release + "/.zelk-manifest"); }, "error release: ",
       "no release in"},
      {"key not PEM", [](CheckSetup* s) {
         s->key = s->folder + "/key.pem";
         std::ofstream(s->key) << "not a key\n";
       }, "error key: ", "holds no PEM private key"},
      {"key missing", [](CheckSetup* s) { s->key = s->folder + "/none.pem"; }, "error key: ", "cannot open"},
      {"key of 2048 bits", [](CheckSetup* s) { use_key(s, make_rsa(2048, 3)); },
       "error key: ", "not a 1024-bit RSA key"},
      {"key with exponent 65537", [](CheckSetup* s) { use_key(s, make_rsa(1024, 65537)); },
       "error key ", "public exponent is not 3"},
      {"key of another build", [](CheckSetup* s) { use_key(s, make_rsa(1024, 3)); },
       "error key ", "not the pair of the public key built into this build's launcher"},
      {"damaged key", [](CheckSetup* s) { use_key(s, make_damaged_rsa()); },
       "error key ", "do not belong together"},
      {"bad config line", [](CheckSetup* s) {
         s->write_config({"secret " + SECRET, "update 1 127.0.0.1:" + std::to_string(s->port), "colour blue"});
       }, "error options: ", "zelk.conf:3: unknown setting 'colour'"},
      {"config without secret", [](CheckSetup* s) {
         s->write_config({"update 1 127.0.0.1:" + std::to_string(s->port)});
       }, "error options: ", "no 'secret' line"},
      {"unknown option", [](CheckSetup* s) { s->extra = {"--colour", "blue"}; }, "error options: ",
       "unknown option --colour"},
      {"log folder missing", [](CheckSetup* s) { s->log = s->folder + "/gone/zelk-server.log"; },
       "error log ", "No such file or directory"},
      {"admin token too short", [](CheckSetup* s) {
         std::ofstream(s->folder + "/admin.token") << "short\n";
         s->extra = {"--admin", "127.0.0.1:0", "--admin-token", s->folder + "/admin.token"};
       }, "error admin 127.0.0.1:0: ", "shorter than 16 characters"},
      {"previous release with a file missing", [](CheckSetup* s) {
         s->extra = {"--previous", make_previous(s)};
         fs::remove(s->folder + "/previous/data/film.bin");
       }, "error previous release: ", "data/film.bin"},
      {"previous release the same as the release", [](CheckSetup* s) {
         s->extra = {"--previous", s->release};
       }, "error previous release: ", "is the same release as --release"},
      {"rollout file without a share", [](CheckSetup* s) {
         std::ofstream(s->folder + "/rollout") << "most\n";
         s->extra = {"--rollout-file", s->folder + "/rollout"};
       }, "error rollout: ", "one number from 0 to 100"},
      {"not an address of this machine", [](CheckSetup* s) { s->extra = {"--listen", "192.0.2.1:8000"}; },
       "error listen 192.0.2.1:8000: ", "cannot be bound"},
      // What comes from outside is shown bounded: the error is one short line (a line of
      // the report longer than its reader's 4096 bytes would count as two).
      {"an unknown word of 16 MiB", [](CheckSetup* s) {
         s->write_config({"secret " + SECRET, std::string(16 << 20, 'w')});
       }, "error options: ", "unknown setting 'wwwwwwwwwwwwwwww"},
      {"an unknown option of 100 KiB", [](CheckSetup* s) { s->extra = {"--" + std::string(100 << 10, 'o'), "blue"}; },
       "error options: ", "... (102402 bytes) (see --help)"},
      {"an option with a line break", [](CheckSetup* s) { s->extra = {"--x\nok forged line", "blue"}; },
       "error options: ", "unknown option --x\\x0aok forged line (see --help)"},
      {"a bad value of 100 KiB", [](CheckSetup* s) { s->extra = {"--threads", std::string(100 << 10, '9')}; },
       "error options: ", "... (102400 bytes)' for --threads"},
      // Read only up to its limit: a sparse manifest of 3 GiB costs what a small one does.
      {"a manifest of 3 GiB", [](CheckSetup* s) {
         fs::resize_file(s->release + "/.zelk-manifest", 3ll << 30);
       }, "error release: ", "is longer than 4096 bytes"},
      {"admin token with a NUL", [](CheckSetup* s) {
         std::ofstream(s->folder + "/admin.token", std::ios::binary) << std::string("token-with-a-nul\0-inside\n", 25);
         s->extra = {"--admin", "127.0.0.1:0", "--admin-token", s->folder + "/admin.token"};
       }, "error admin 127.0.0.1:0: ", "holds a control byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckSetup s;
    c.spoil(&s);
    CheckRun r = s.run();
    EXPECT_EQ(-1, r.result);
    std::vector<std::string> errors;
    for (const std::string& l : r.lines) {
      if (l.rfind("ok ", 0) != 0) errors.push_back(l);
    }
    ASSERT_EQ(1u, errors.size()) << joined(r.lines).substr(0, 4096);
    EXPECT_LT(errors[0].size(), 400u);
    EXPECT_EQ(0u, errors[0].rfind(c.error, 0)) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find(c.says)) << errors[0];
  }
}

TEST(ServerCheck, ARolloutChecksBothReleasesAndItsShare) {
  CheckSetup s;
  std::ofstream(s.folder + "/rollout") << "12.5\n";
  s.extra = {"--previous", make_previous(&s), "--rollout-file", s.folder + "/rollout"};
  CheckRun r = s.run();
  EXPECT_EQ(0, r.result) << joined(r.lines);
  std::string all = joined(r.lines);
  for (const char* line : {"ok previous release ", "ok previous release files: all 2 match",
                           "ok previous release manifest notice: ", "ok rollout "})
    EXPECT_NE(std::string::npos, all.find(line)) << line << "\n" << all;
  EXPECT_NE(std::string::npos, all.find(": 12.5% of logins offered the new release")) << all;
}

TEST(ServerCheck, APortInUseFailsTheListenCheck) {
  CheckSetup s;
  HeldPort held;  // bound without address reuse, as any other program's socket may be
  s.write_config({"secret " + SECRET, "update 1 127.0.0.1:" + std::to_string(held.port)});
  CheckRun r = s.run();
  EXPECT_EQ(-1, r.result);
  std::string all = joined(r.lines);
  // The holder is named: here the test itself, not a zelk-server, so the check fails.
  EXPECT_NE(std::string::npos, all.find("error listen 127.0.0.1:" + std::to_string(held.port) +
                                        ": cannot be bound: another program (process " +
                                        std::to_string(getpid()) + ": ")) << all;
}

// The manifest notice carries every update server's id: a release that fits alone may not
// fit with a fleet of 127.
TEST(ServerCheck, AManifestThatNoLongerFitsWithEveryServerFails) {
  CheckSetup s;
  for (int i = 0; i < 26; i++) s.put("data/" + std::string(110, (char)('a' + i)) + ".bin", "x");
  ReleaseSummary summary;
  std::string error;
  ASSERT_EQ(0, release_build(s.release, "", nullptr, &summary, &error)) << error;
  std::vector<std::string> lines = {"secret " + SECRET};
  for (int id = 1; id <= 127; id++)
    lines.push_back("update " + std::to_string(id) + " 127.0.0.1:" + std::to_string(s.port));
  s.write_config(lines);
  CheckRun r = s.run();
  EXPECT_EQ(-1, r.result);
  EXPECT_NE(std::string::npos, joined(r.lines).find("with 127 update servers do not fit one sealed datagram"))
      << joined(r.lines);
}

TEST(ServerCheck, HelpPrintsTheUsageAndChecksNothing) {
  std::string args[] = {"zelk-server", "--check", "--help"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
  ServerCheckSetup setup;
  setup.out = tmpfile();
  EXPECT_EQ(1, server_check(3, argv, setup));
  std::string all = joined(lines_of(setup.out));
  EXPECT_NE(std::string::npos, all.find("--check")) << all;
  EXPECT_EQ(std::string::npos, all.find("ok ")) << all;
}

}  // namespace

// One size rule for the release tool, --check and the server: the largest file the tool
// takes (a sparse one here) passes --check and is sent; one byte more is refused by the
// tool before any file is read.
TEST(ReleaseSizeRule, TheLargestFileIsMadeCheckedAndSentAndOneByteMoreIsRefused) {
  CheckSetup s;
  const std::string big = s.release + "/data/big.bin";
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, (uintmax_t)MANIFEST_FILE_SIZE_MAX + 1);
  ReleaseSummary summary;
  std::string error;
  EXPECT_EQ(-1, release_build(s.release, "", nullptr, &summary, &error));
  EXPECT_NE(std::string::npos, error.find("data/big.bin': files of 2 GiB or more cannot be sent")) << error;

  fs::resize_file(big, (uintmax_t)MANIFEST_FILE_SIZE_MAX);
  ASSERT_EQ(0, release_build(s.release, "", nullptr, &summary, &error)) << error;
  CheckRun r = s.run();
  EXPECT_EQ(0, r.result) << joined(r.lines);
  EXPECT_NE(std::string::npos, joined(r.lines).find("ok release files: all 3 match their identities")) << joined(r.lines);

  Release release;
  ASSERT_EQ(0, release_load(&release, s.release, &error)) << error;
  const ReleaseEntry* entry = nullptr;
  for (const ReleaseEntry& e : release.entries) {
    if (e.size == MANIFEST_FILE_SIZE_MAX) entry = &e;
  }
  ASSERT_NE(nullptr, entry);
  ServerFixture f;
  // Without a checker thread the file is checked when it is first asked for.
  ASSERT_EQ(0, f.start_release(release, release_files_open(release, 1 << 20, false), ServerOptions()));
  LoginClient login;
  ASSERT_EQ(0, client_login(&f, &login));
  TransferClient tc;
  tc.f = &f;
  tc.client_id = login.client_id;
  tc.key = transfer_key_of(f, login.client_id);
  tc.answer_echoes = false;  // nothing is streamed to an unproven address: the answer is all
  EXPECT_NE(0u, tc.ask(*entry, "x")) << "a file the release tool took was not sent";
  f.stop();
}
