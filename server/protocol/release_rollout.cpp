// The staged rollout: which of the two releases a login is offered. The draw is a keyed
// digest of the client id, so every version report of one login gets the same answer, and
// the key comes from the group's secret, so every login server of a group draws alike.
#include <openssl/hmac.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "release_set.h"
#include "server.h"
#include "server_log.h"

namespace {

// The share is applied in hundredths of a percent.
constexpr uint32_t DRAW_STEPS = 10000;

}  // namespace

bool rollout_draw(const ReleaseSet& set, uint32_t client_id, double percent) {
  if (percent >= 100) return true;
  if (percent <= 0) return false;
  uint8_t id[4] = {(uint8_t)client_id, (uint8_t)(client_id >> 8), (uint8_t)(client_id >> 16),
                   (uint8_t)(client_id >> 24)};
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), set.rollout_salt, sizeof set.rollout_salt, id, sizeof id, mac, &length);
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | mac[i];
  return (uint32_t)(v % DRAW_STEPS) < (uint32_t)(percent * (DRAW_STEPS / 100) + 0.5);
}

const ServedRelease* release_offered(const Server* s, uint32_t client_id, const uint8_t digest[16]) {
  const ReleaseSet& set = s->releases;
  if (!set.rollout || !set.previous) return set.current.get();
  // A client that has the new release is never sent back.
  if (memcmp(digest, set.current->release.digest, 16) == 0) return set.current.get();
  return rollout_draw(set, client_id, set.rollout_percent) ? set.current.get() : set.previous.get();
}

int read_rollout_file(const std::string& path, double* percent, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the rollout file " + path;
    return -1;
  }
  std::string line, words;
  while (std::getline(in, line)) words += line.substr(0, line.find('#')) + " ";
  std::istringstream parts(words);
  std::string number, extra;
  char* end = nullptr;
  double v = -1;
  if (parts >> number) v = strtod(number.c_str(), &end);
  if (number.empty() || *end || (parts >> extra) || !(v >= 0 && v <= 100)) {
    *error = path + " should hold one number from 0 to 100 (the percent of logins offered the new release)";
    return -1;
  }
  *percent = v;
  return 0;
}

int server_set_rollout_share(Server* s, double percent, std::string* error) {
  ReleaseSet& set = s->releases;
  if (!(percent >= 0 && percent <= 100)) {
    *error = "a rollout share is a percent from 0 to 100";
    return -1;
  }
  if (percent != set.rollout_percent)
    server_log(s, "rollout share %g%% -> %g%% of logins offered %s", set.rollout_percent, percent,
               digest_hex(set.current->release.digest).c_str());
  set.rollout_percent = percent;
  set.rollout = true;
  return 0;
}

int server_start_rollout(Server* s, std::string* error) {
  ReleaseSet& set = s->releases;
  const ServerOptions& o = s->options;
  const char* label = "rollout";
  unsigned length = 0;
  HMAC(EVP_sha256(), o.secret, sizeof o.secret, (const uint8_t*)label, strlen(label), set.rollout_salt, &length);
  set.rollout = o.rollout;
  set.rollout_percent = o.rollout_percent;
  if (!o.rollout_file.empty() && read_rollout_file(o.rollout_file, &set.rollout_percent, error) != 0) return -1;
  if (!o.previous_folder.empty()) {
    ReleaseRef previous;
    if (served_release_open(s, o.previous_folder, &previous, error) != 0) return -1;
    if (memcmp(previous->release.digest, set.current->release.digest, 16) == 0) {
      *error = "--previous " + o.previous_folder + " is the same release as --release";
      return -1;
    }
    set.previous = previous;
  }
  return 0;
}
