// Command line and configuration file of zelk-server.
#include "server_options.h"

#include "admin_options.h"
#include "shown_text.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

const char* SERVER_USAGE =
    "usage: zelk-server --release DIR|s3://BUCKET/PREFIX --key FILE [options]\n"
    "\n"
    "The reference zelk update server. It plays the entry, login and update roles for a\n"
    "release folder made by zelk-release, or a release published to an S3 store, over UDP.\n"
    "\n"
    "  --release DIR         the release folder (with its .zelk-manifest)\n"
    "  --release s3://BUCKET/PREFIX\n"
    "                        the release that PREFIX/current names in an S3 store (zelk-release\n"
    "                        --publish); its files are fetched into --cache-dir as they are\n"
    "                        first asked for, checked, and served from there\n"
    "  --key FILE            the RSA private key (PEM) of the login role (scripts/keys)\n"
    "  --listen ADDR:PORT    where to listen (default 127.0.0.1:8000)\n"
    "  --announce ADDR:PORT  the address clients reach this process's update role at, when it\n"
    "                        is not --listen (behind a relay or a translating firewall;\n"
    "                        without --config only)\n"
    "  --roles LIST          comma-separated: entry, login, update (default: all three)\n"
    "  --config FILE         settings shared by a group of servers: lines 'secret HEX64' and\n"
    "                        'update ID ADDR:PORT' (the update servers the login announces)\n"
    "  --update-id ID        this process's id as an update server (default 1; with --config\n"
    "                        it must be one of the file's update lines)\n"
    "  --login-id ID         the login server's connection id (default 101)\n"
    "  --puzzle-target HEX4  the two bytes a puzzle digest must begin with (default: drawn\n"
    "                        for each puzzle)\n"
    "  --start-rate MB/S     first send rate of a transfer (default 32)\n"
    "  --max-rate MB/S       highest send rate of a transfer (default 400)\n"
    "  --log FILE            append the log there (default: standard error)\n"
    "  --check               check these settings, the key and every release file, one\n"
    "                        line per check, and exit without serving (0: all passed, 1: not)\n"
    "\n"
    "A release in an S3 store:\n"
    "  --cache-dir DIR       the cache of the store's files on local disk (required; one\n"
    "                        process per folder; what it holds is served when the store is down)\n"
    "  --cache-bytes N       what the cached files may take, in bytes or with K, M, G or T\n"
    "                        (default 8G); the least recently used files of older releases go first\n"
    "  --store-poll SECONDS  how often PREFIX/current is read (default 10); SIGHUP reads it at once\n"
    "  --s3-endpoint URL     the store, http[s]://HOST[:PORT] (default $ZELK_S3_ENDPOINT)\n"
    "  --s3-region NAME      its region (default $ZELK_S3_REGION, $AWS_REGION, us-east-1)\n"
    "  --s3-credentials FILE a file with the lines 'access_key ID' and 'secret_key SECRET'\n"
    "                        (default $ZELK_S3_CREDENTIALS; else $ZELK_S3_ACCESS_KEY and\n"
    "                        $ZELK_S3_SECRET_KEY); keys are never taken from the command line\n"
    "\n"
    "Status page and metrics:\n"
    "  --admin ADDR:PORT     serve the status page (/), Prometheus metrics (/metrics) and\n"
    "                        /status.json over HTTP there (off by default; port 0: a free\n"
    "                        one, named in the log); only loopback without --admin-token\n"
    "  --admin-token FILE    every admin request must carry 'Authorization: Bearer TOKEN',\n"
    "                        TOKEN being the file's first line (at least 16 characters)\n"
    "New releases while serving (see docs/server.md, 'Publishing a new release'):\n"
    "  --watch               take on the release when its manifest changes (looked at each\n"
    "                        second); without it, on SIGHUP. --release may name a link to\n"
    "                        the folder: it is resolved at each load\n"
    "  --rollout PERCENT     staged rollout: offer the new release to PERCENT of logins, the\n"
    "                        one served before it to the others\n"
    "  --rollout-file FILE   the same share read from FILE (one number), again on SIGHUP\n"
    "  --previous DIR        the release served before: its files are served too, and in a\n"
    "                        rollout the other logins are offered it (after a swap: the one\n"
    "                        it replaced)\n"
    "\n"
    "Sending:\n"
    "  --threads N           threads that read, seal and send data blocks (default: the\n"
    "                        machine's cores, at most 8; 0 does it on the protocol thread)\n"
    "  --cache-mib N         memory for file blocks shared by the sending threads (default 32)\n"
    "  --max-transfers N     transfers at once, in all (default 256); an address gets a\n"
    "                        quarter of them, and at least 16\n"
    "  --max-clients N       clients the update role keeps at once (default 65536); when\n"
    "                        full, a newcomer that proves its address takes the place of\n"
    "                        the least recently heard client of the busiest address\n"
    "  --first-file-mib N    how far a client's first file here streams before its first\n"
    "                        request, 0 to 128 MiB (default 128): a client resuming a file\n"
    "                        from another server gets up to that much of it again\n"
    "  --no-segment-offload  hand the system one datagram at a time, not a run of them\n"
    "\n"
    "Faults, for tests (chances in percent, per datagram):\n"
    "  --loss P              drop received and sent datagrams\n"
    "  --duplicate P         send datagrams twice\n"
    "  --reorder P           hold a datagram back and send it after the next\n"
    "  --corrupt P           flip a byte of a sent datagram\n"
    "  --silent-after N      answer nothing at all after N data blocks\n"
    "  --refuse-connect ID   refuse connect requests for update server ID (repeatable)\n"
    "  --seed N              seed of the fault choices\n"
    "  --version             print the version and how the program was built\n"
    "  --help                show this text\n";

namespace {

int parse_u32(const std::string& text, uint32_t* out) {
  if (text.empty()) return -1;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xffffffffull || text[0] == '-') return -1;
  *out = (uint32_t)v;
  return 0;
}

int parse_double(const std::string& text, double low, double high, double* out) {
  if (text.empty()) return -1;
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  if (*end || !(v >= low && v <= high)) return -1;
  *out = v;
  return 0;
}

int parse_hex(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return -1;
  for (size_t i = 0; i < n; i++) {
    unsigned v;
    if (sscanf(text.c_str() + 2 * i, "%2x", &v) != 1 || !isxdigit((unsigned char)text[2 * i]) ||
        !isxdigit((unsigned char)text[2 * i + 1]))
      return -1;
    out[i] = (uint8_t)v;
  }
  return 0;
}

// Bytes, or a number of K, M, G or T (powers of 1024). 0 or -1.
int parse_bytes(const std::string& text, int64_t* out) {
  if (text.empty() || !isdigit((unsigned char)text[0])) return -1;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 10);
  int shift = 0;
  if (*end) {
    const char* units = "KMGT";
    const char* unit = strchr(units, toupper((unsigned char)*end));
    if (!unit || end[1]) return -1;
    shift = 10 * (int)(unit - units + 1);
  }
  if (errno || v > (0x7fffffffffffffffull >> shift)) return -1;
  *out = (int64_t)(v << shift);
  return 0;
}

}  // namespace

int read_server_config(const std::string& path, ServerOptions* o, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the configuration file " + path;
    return -1;
  }
  std::string line;
  int number = 0;
  bool have_secret = false;
  o->update_servers.clear();
  while (std::getline(in, line)) {
    number++;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word, a, b, extra;
    if (!(words >> word)) continue;
    std::string where = path + ":" + std::to_string(number) + ": ";
    if (word == "secret") {
      if (!(words >> a) || (words >> extra) || parse_hex(a, o->secret, 32) != 0) {
        *error = where + "'secret' needs 64 hex digits";
        return -1;
      }
      have_secret = true;
    } else if (word == "update") {
      UpdateServerInfo u{};
      if (!(words >> a >> b) || (words >> extra) || parse_u32(a, &u.id) != 0 || u.id == 0 ||
          parse_endpoint(b, &u.address, &u.port) != 0) {
        *error = where + "expected 'update ID ADDR:PORT' with an id above 0";
        return -1;
      }
      for (const UpdateServerInfo& v : o->update_servers) {
        if (v.id == u.id) {
          *error = where + "update server " + shown_word(a) + " is listed twice";
          return -1;
        }
      }
      o->update_servers.push_back(u);
    } else {
      *error = where + "unknown setting '" + shown_word(word) + "'";
      return -1;
    }
  }
  if (!have_secret) {
    *error = path + ": no 'secret' line (every server of the group needs the same one)";
    return -1;
  }
  if (o->update_servers.empty() || o->update_servers.size() > 127) {
    *error = path + ": list between 1 and 127 update servers";
    return -1;
  }
  return 0;
}

int parse_server_options(int argc, char** argv, ServerOptions* o, std::string* error) {
  bool listen_given = false, update_id_given = false, threads_given = false, announce_given = false;
  bool store_option_given = false;
  uint32_t announce_address = 0;
  uint16_t announce_port = 0;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return 1;
    if (arg == "--check") continue;  // zelk-server's main looks for it before parsing
    if (arg == "--no-segment-offload") {
      o->segment_offload = false;
      continue;
    }
    if (arg == "--watch") {
      o->watch = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument '" + shown_word(arg) + "' (see --help)";
      return -1;
    }
    if (i + 1 >= argc) {
      *error = shown_word(arg) + " needs a value (see --help)";
      return -1;
    }
    std::string v = argv[++i];
    bool ok = true;
    if (arg == "--release") o->release_folder = v;
    else if (arg == "--key") o->key_path = v;
    else if (arg == "--log") o->log_path = v;
    else if (arg == "--config") o->config_path = v;
    else if (arg == "--cache-dir") o->store_cache_dir = v, store_option_given = true;
    else if (arg == "--s3-endpoint") o->s3_endpoint = v, store_option_given = true;
    else if (arg == "--s3-region") o->s3_region = v, store_option_given = true;
    else if (arg == "--s3-credentials") o->s3_credentials = v, store_option_given = true;
    else if (arg == "--cache-bytes") {
      ok = parse_bytes(v, &o->store_cache_bytes) == 0 && o->store_cache_bytes >= (1 << 20);
      store_option_given = true;
    } else if (arg == "--store-poll") {
      double seconds = 0;
      ok = parse_double(v, 0.1, 86400, &seconds) == 0;
      o->store_poll_ms = (uint32_t)(seconds * 1000);
      store_option_given = true;
    }
    else if (arg == "--admin" || arg == "--admin-token") ok = admin_parse_option(arg, v, &o->admin) == 0;
    else if (arg == "--rollout") ok = parse_double(v, 0, 100, &o->rollout_percent) == 0, o->rollout = true;
    else if (arg == "--rollout-file") o->rollout_file = v, o->rollout = true;
    else if (arg == "--previous") o->previous_folder = v;
    else if (arg == "--listen") ok = parse_endpoint(v, &o->listen_address, &o->listen_port) == 0, listen_given = true;
    else if (arg == "--announce") ok = parse_endpoint(v, &announce_address, &announce_port) == 0, announce_given = true;
    else if (arg == "--update-id") ok = parse_u32(v, &o->update_id) == 0 && o->update_id != 0, update_id_given = true;
    else if (arg == "--login-id") ok = parse_u32(v, &o->login_id) == 0 && o->login_id != 0;
    else if (arg == "--puzzle-target") ok = parse_hex(v, o->puzzle_target, 2) == 0, o->fixed_target = true;
    else if (arg == "--start-rate") ok = parse_double(v, 0.1, 10000, &o->start_rate) == 0, o->start_rate *= 1e6;
    else if (arg == "--max-rate") ok = parse_double(v, 0.1, 10000, &o->max_rate) == 0, o->max_rate *= 1e6;
    else if (arg == "--threads") {
      uint32_t n = 0;
      ok = parse_u32(v, &n) == 0 && n <= 64;
      o->send_threads = (int)n;
      threads_given = true;
    } else if (arg == "--cache-mib") {
      uint32_t n = 0;
      ok = parse_u32(v, &n) == 0 && n >= 1 && n <= 65536;
      o->cache_bytes = (size_t)n << 20;
    } else if (arg == "--max-transfers") {
      uint32_t n = 0;
      ok = parse_u32(v, &n) == 0 && n >= 1 && n <= 1000000;
      o->limits.transfers = n;
      o->limits.transfers_per_address = std::max<size_t>(16, n / 4);
    } else if (arg == "--max-clients") {
      uint32_t n = 0;
      ok = parse_u32(v, &n) == 0 && n >= 1 && n <= 1000000;
      o->limits.clients = n;
    } else if (arg == "--first-file-mib") {
      uint32_t n = 0;
      ok = parse_u32(v, &n) == 0 && (int64_t)n * (1 << 20) / UNIT_SIZE <= TRACK_UNITS_MAX;
      o->limits.pre_request_units = (int32_t)(n * ((1u << 20) / UNIT_SIZE));
    } else if (arg == "--loss") ok = parse_double(v, 0, 100, &o->faults.loss) == 0;
    else if (arg == "--duplicate") ok = parse_double(v, 0, 100, &o->faults.duplicate) == 0;
    else if (arg == "--reorder") ok = parse_double(v, 0, 100, &o->faults.reorder) == 0;
    else if (arg == "--corrupt") ok = parse_double(v, 0, 100, &o->faults.corrupt) == 0;
    else if (arg == "--silent-after") {
      uint32_t n = 0;
      ok = parse_u32(v, &n) == 0;
      o->faults.silent_after = n;
    } else if (arg == "--refuse-connect") {
      uint32_t id = 0;
      ok = parse_u32(v, &id) == 0;
      o->faults.refuse_ids.push_back(id);
    } else if (arg == "--seed") {
      uint32_t seed = 0;
      ok = parse_u32(v, &seed) == 0;
      o->faults.seed = seed;
    } else if (arg == "--roles") {
      o->role_entry = o->role_login = o->role_update = false;
      std::istringstream parts(v);
      std::string role;
      while (ok && std::getline(parts, role, ',')) {
        if (role == "entry") o->role_entry = true;
        else if (role == "login") o->role_login = true;
        else if (role == "update") o->role_update = true;
        else ok = false;
      }
      ok = ok && (o->role_entry || o->role_login || o->role_update);
    } else {
      *error = "unknown option " + shown_word(arg) + " (see --help)";
      return -1;
    }
    if (!ok) {
      *error = "bad value '" + shown_word(v) + "' for " + arg + " (see --help)";
      return -1;
    }
  }
  if (!threads_given) o->send_threads = (int)std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  if (admin_options_check(o->admin, error) != 0) return -1;
  if (o->release_folder.empty()) {
    *error = "--release DIR is required (see --help)";
    return -1;
  }
  bool from_store = o->release_folder.rfind("s3://", 0) == 0;
  if (store_option_given && !from_store) {
    *error = "the store options need --release s3://BUCKET/PREFIX (see --help)";
    return -1;
  }
  if (from_store && o->store_cache_dir.empty()) {
    *error = "a release in a store needs --cache-dir DIR for the files it serves (see --help)";
    return -1;
  }
  if (from_store && (o->watch || !o->previous_folder.empty())) {
    *error = "a store's current is followed anyway (--store-poll, SIGHUP); --watch and --previous are for folders";
    return -1;
  }
  if (o->role_login && o->key_path.empty()) {
    *error = "--key FILE is required for the login role (see --help)";
    return -1;
  }
  if (o->min_rate > o->start_rate) o->min_rate = o->start_rate;
  if (o->start_rate > o->max_rate) o->start_rate = o->max_rate;
  if (!o->config_path.empty()) {
    if (announce_given) {
      *error = "--announce is for one process alone; with --config the file's update lines say where";
      return -1;
    }
    if (read_server_config(o->config_path, o, error) != 0) return -1;
    if (o->role_update) {
      const UpdateServerInfo* me = nullptr;
      for (const UpdateServerInfo& u : o->update_servers) {
        if (u.id == o->update_id) me = &u;
      }
      if (!me) {
        *error = "update server " + std::to_string(o->update_id) + " is not listed in " +
                 o->config_path + (update_id_given ? "" : " (give --update-id)");
        return -1;
      }
      if (!listen_given) {
        o->listen_address = me->address;
        o->listen_port = me->port;
      }
    }
  } else {
    // One process alone: it is the only update server, and its secret lives in memory.
    if (!o->role_update) {
      *error = "without --config the process must play the update role too";
      return -1;
    }
    RAND_bytes(o->secret, sizeof o->secret);
    o->update_servers = {UpdateServerInfo{o->update_id, announce_given ? announce_address : o->listen_address,
                                          announce_given ? announce_port : o->listen_port}};
  }
  if (o->role_login && o->role_update && o->login_id == o->update_id) {
    *error = "the login id and the update id must differ";
    return -1;
  }
  return 0;
}
