// Taking on a new release on the operator's word (SIGHUP) or when its manifest changes
// (--watch). Both run on the protocol thread, between datagrams; a release that fails to
// load is refused with one log line and the one served goes on.
#include <filesystem>

#include "release_set.h"
#include "server.h"
#include "server_log.h"

namespace fs = std::filesystem;

namespace {

struct ManifestStamp {
  std::string target;  // the folder --release names now, links resolved
  FileStamp manifest;
};

ManifestStamp manifest_stamp(const std::string& folder) {
  ManifestStamp m;
  std::error_code ec;
  fs::path target = fs::canonical(folder, ec);
  if (ec) return m;
  m.target = target.string();
  m.manifest = file_stamp((target / RELEASE_MANIFEST_NAME).string());
  return m;
}

void reload_rollout_share(Server* s) {
  ReleaseSet& set = s->releases;
  if (s->options.rollout_file.empty()) return;
  double percent = 0;
  std::string why;
  if (read_rollout_file(s->options.rollout_file, &percent, &why) != 0) {
    server_log(s, "rollout share kept at %g%%: %s", set.rollout_percent, why.c_str());
    return;
  }
  server_set_rollout_share(s, percent, &why);
}

void reload_release(Server* s) {
  ReleaseSet& set = s->releases;
  ReleaseRef fresh;
  std::string why;
  if (set.source) {
    if (set.source(s, &fresh, &why) != 0) {
      release_log_refused(s, why);
      return;
    }
    if (!fresh) return;
  } else {
    Release release;
    if (served_release_load(s, s->options.release_folder, &release, &why) != 0) {
      release_log_refused(s, why);
      return;
    }
    if (release_is(set.current, release)) {
      server_log(s, "release %s of %s unchanged", digest_hex(release.digest).c_str(), release.folder.c_str());
      // The folder names the served release again: one still being checked is not wanted.
      if (set.pending) {
        server_log(s, "release %s of %s being checked is dropped: the folder names the one served again",
                   digest_hex(set.pending->release.digest).c_str(), set.pending->release.folder.c_str());
        set.pending.reset();
      }
      return;
    }
    // The release served before is taken back as it is, its files already checked (those
    // changed since are checked again).
    if (release_is(set.previous, release)) fresh = set.previous;
    else if (release_is(set.pending, release)) fresh = set.pending;
    else fresh = served_release_make(s, release);
    release_take_on(s, fresh);
    return;
  }
  server_swap_served(s, fresh, &why);
}

}  // namespace

void server_reload(Server* s) {
  reload_rollout_share(s);
  reload_release(s);
  // What was looked at now is not looked at again by --watch.
  if (s->options.watch) release_watch_baseline(s);
}

void release_watch_baseline(Server* s) {
  ManifestStamp m = manifest_stamp(s->options.release_folder);
  s->releases.watched_target = m.target;
  s->releases.watched = m.manifest;
}

void release_watch(Server* s) {
  ReleaseSet& set = s->releases;
  ManifestStamp m = manifest_stamp(s->options.release_folder);
  if (m.target == set.watched_target && m.manifest == set.watched) return;
  set.watched_target = m.target;
  set.watched = m.manifest;
  // A folder half made (no manifest yet) is waited for, not refused.
  if (m.manifest.size < 0) return;
  reload_release(s);
}
