// zelk-server --check: each check prints one line, and every check runs even after one has
// failed, so one run shows everything that needs mending. Only a command line that cannot
// be parsed stops it: the other checks need its values.
#include "server_check.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin_options.h"
#include "key_check.h"
#include "os_net.h"
#include "port_holder.h"
#include "release_set.h"
#include "release_store.h"
#include "sealed_limits.h"
#include "server.h"
#include "server_log.h"
#include "server_options.h"
#include "shown_text.h"
#include "zelk_settings.h"

namespace fs = std::filesystem;

namespace {

struct Report {
  FILE* out;
  bool failed = false;
};

// Every line is bounded: its words come from the command line, files and the system.
void pass(Report* r, const std::string& line) { fprintf(r->out, "ok %s\n", shown_line(line).c_str()); }

void fail(Report* r, const std::string& line) {
  fprintf(r->out, "error %s\n", shown_line(line).c_str());
  r->failed = true;
}

std::string roles_text(const ServerOptions& o) {
  std::string roles = std::string(o.role_entry ? ",entry" : "") + (o.role_login ? ",login" : "") +
                      (o.role_update ? ",update" : "");
  return roles.substr(1);
}

std::string digest_text(const uint8_t digest[16]) {
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

void check_config(Report* r, const ServerOptions& o) {
  if (o.config_path.empty()) return;
  pass(r, "config " + o.config_path + ": a secret and " + std::to_string(o.update_servers.size()) +
              " update servers");
}

// The release as a start loads it (every file there with its size), then every file's content;
// for a release in a store, every file's object there with its size (the server checks
// each file's content when it fetches it). `what` names it in the lines: "release", or
// "previous release" for --previous.
void check_release(Report* r, const ServerOptions& o, const std::string& folder, const std::string& what,
                   const ServerCheckSetup& setup, Release* out) {
  Release& release = *out;
  std::string error;
  std::vector<std::string> problems;
  bool from_store = folder.rfind("s3://", 0) == 0;
  if (from_store && !setup.store_release) {
    fail(r, what + ": this program reads no release in a store");
    return;
  }
  if (from_store ? setup.store_release(o, &release, &problems, &error) != 0
                 : release_load(&release, folder, &error) != 0) {
    fail(r, what + ": " + error);
    return;
  }
  int64_t bytes = 0;
  for (const ReleaseEntry& e : release.entries) bytes += e.size;
  pass(r, what + " " + folder + ": " + std::to_string(release.entries.size()) + " files, " +
              std::to_string(bytes) + " bytes, manifest " + digest_text(release.digest));
  if (from_store) {
    if (problems.empty())
      pass(r, what + " files: all " + std::to_string(release.entries.size()) + " are in the store with their sizes");
  } else if (release_verify_files(release, setup.progress, &problems) == 0) {
    pass(r, what + " files: all " + std::to_string(release.entries.size()) + " match their identities");
  }
  for (const std::string& p : problems) fail(r, what + " file " + p);

  std::string notice = (what == "release" ? "" : what + " ") + "manifest notice: " +
                       std::to_string(release.image.size()) + " bytes with " +
                       std::to_string(o.update_servers.size()) + " update servers";
  if (manifest_notice_fits(release.image.size(), o.update_servers.size()) == 0)
    pass(r, notice + " fit one sealed datagram");
  else
    fail(r, notice + " do not fit one sealed datagram; make a smaller release or list fewer servers");
}

void check_rollout(Report* r, const ServerOptions& o) {
  if (o.rollout_file.empty()) return;
  double percent = 0;
  std::string error;
  if (read_rollout_file(o.rollout_file, &percent, &error) != 0) {
    fail(r, "rollout: " + error);
    return;
  }
  char share[32];
  snprintf(share, sizeof share, "%g%%", percent);
  pass(r, "rollout " + o.rollout_file + ": " + share + " of logins offered the new release");
}

void check_key(Report* r, const ServerOptions& o, const ServerCheckSetup& setup) {
  if (!o.role_login) {
    pass(r, "key: none needed (no login role)");
    return;
  }
  std::string error;
  EVP_PKEY* key = server_read_private_key(o.key_path, &error);
  if (!key) {
    fail(r, "key: " + error);
    return;
  }
  std::string why;
  if (server_key_check(key, setup.launcher_key, setup.launcher_key_length, &why) != 0)
    fail(r, "key " + o.key_path + ": " + why);
  else
    pass(r, "key " + o.key_path + ": 1024-bit RSA, exponent 3" +
                (setup.launcher_key ? ", the pair of this build's launcher key" : ""));
  EVP_PKEY_free(key);
}

// The rule for an address in use: a start never shares one, so the check binds as a start
// does (without address reuse) and then lets go. An address held by a zelk-server passes,
// named: that is the running set-up a check before a restart looks at, and the restart
// stops it before the new one binds. Held by any other program (or by one this user cannot
// see into), it fails, for a start would fail there too.
void judge_holder(Report* r, const std::string& what, const PortHolder& holder) {
  if (port_holder_is_server(holder))
    pass(r, what + ": " + port_holder_text(holder) + " now; a restart stops it before the new one binds");
  else
    fail(r, what + ": cannot be bound: " + port_holder_text(holder));
}

void check_listen(Report* r, const ServerOptions& o) {
  std::string where = endpoint_text(o.listen_address, o.listen_port);
  const OsNet* net = os_net();
  OsSocket s = net->start(net->self) == 0 ? net->udp_socket(net->self) : OS_NO_SOCKET;
  if (s == OS_NO_SOCKET) {
    fail(r, "listen " + where + ": cannot create a UDP socket");
    return;
  }
  net->set_options(net->self, s, 0, 8 << 20, 8 << 20);
  bool bound = net->bind(net->self, s, o.listen_address, o.listen_port) == 0;
  net->close(net->self, s);
  if (bound) return pass(r, "listen " + where + ": can be bound");
  judge_holder(r, "listen " + where, port_holder_find(OS_PORT_UDP, o.listen_address, o.listen_port));
}

// Opened for appending as a start opens it; a log that was not there is not left behind.
void check_log(Report* r, const ServerOptions& o) {
  if (o.log_path.empty()) return;
  std::error_code ec;
  bool existed = fs::exists(o.log_path, ec);
  FILE* f = fopen(o.log_path.c_str(), "a");
  if (!f) {
    fail(r, "log " + o.log_path + ": " + strerror(errno));
    return;
  }
  fclose(f);
  if (!existed) fs::remove(o.log_path, ec);
  pass(r, "log " + o.log_path + ": can be opened for appending");
}

// The admin endpoint's token, read as a start reads it, and its address, bound as a start
// binds it (when this program has the endpoint), by the same rule as the listen address.
void check_admin(Report* r, const ServerOptions& o, const ServerCheckSetup& setup) {
  if (!o.admin.enabled) return;
  std::string where = "admin " + endpoint_text(o.admin.address, o.admin.port);
  std::string token, error;
  if (o.admin.token_path.empty())
    pass(r, where + ": loopback, no token needed");
  else if (admin_token_load(o.admin.token_path, &token, &error) != 0)
    fail(r, where + ": " + error);
  else
    pass(r, where + ": every request needs the token of " + o.admin.token_path);
  if (!setup.admin_bind || o.admin.port == 0) return;
  PortHolder holder;
  if (setup.admin_bind(o.admin, &holder) == 0) return pass(r, where + ": can be bound");
  judge_holder(r, where, holder);
}

}  // namespace

bool server_check_asked(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--check") == 0) return true;
  }
  return false;
}

int server_check(int argc, char** argv, const ServerCheckSetup& setup) {
  Report r{setup.out};
  ServerOptions o;
  std::string error;
  int parsed = parse_server_options(argc, argv, &o, &error);
  if (parsed == 1) {
    fputs(SERVER_USAGE, setup.out);
    return 1;
  }
  if (parsed != 0) {
    fail(&r, "options: " + error);
    return -1;
  }
  pass(&r, "options: roles " + roles_text(o) + ", listening on " +
               endpoint_text(o.listen_address, o.listen_port));
  check_config(&r, o);
  Release release, previous;
  check_release(&r, o, o.release_folder, "release", setup, &release);
  if (!o.previous_folder.empty()) {
    check_release(&r, o, o.previous_folder, "previous release", setup, &previous);
    if (!release.image.empty() && release.image == previous.image)
      fail(&r, "previous release: " + o.previous_folder + " is the same release as --release");
  }
  check_rollout(&r, o);
  check_key(&r, o, setup);
  check_listen(&r, o);
  check_log(&r, o);
  check_admin(&r, o, setup);
  fflush(setup.out);
  return r.failed ? -1 : 0;
}

int server_check_main(int argc, char** argv, StoreReleaseCheck store_release, AdminBindCheck admin_bind) {
  ServerCheckSetup setup;
  setup.store_release = store_release;
  setup.admin_bind = admin_bind;
  setup.out = stdout;
  setup.progress.out = stderr;
  setup.launcher_key = zelk_settings::SERVER_PUBLIC_KEY;
  setup.launcher_key_length = sizeof zelk_settings::SERVER_PUBLIC_KEY;
  return server_check(argc, argv, setup) < 0 ? 1 : 0;
}
