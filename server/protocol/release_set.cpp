// Taking on a new release while serving: it is read and checked in full first, then the
// swap is one exchange of references on the protocol thread. The files of the release it
// replaces stay open while transfers or queued blocks still read them.
#include "release_set.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "os_clock.h"
#include "sealed_limits.h"
#include "send_pool.h"
#include "server.h"
#include "server_log.h"

namespace fs = std::filesystem;

int release_check_servable(const Server* s, const Release& release, std::string* error) {
  if (release.entries.empty() || release.image.size() < 16) {
    *error = "the release of " + release.folder + " lists no files";
    return -1;
  }
  if (manifest_notice_fits(release.image.size(), s->options.update_servers.size()) != 0) {
    *error = "the manifest of " + release.folder + " with " + std::to_string(s->options.update_servers.size()) +
             " update servers does not fit one sealed datagram; make a smaller release";
    return -1;
  }
  return 0;
}

int served_release_load(const Server* s, const std::string& folder, Release* out, std::string* error) {
  // The folder a link names now: the files of this release keep their paths when the link
  // is later pointed at another release.
  std::error_code ec;
  fs::path target = fs::canonical(folder, ec);
  if (ec) {
    *error = "no release folder " + folder + " (" + ec.message() + ")";
    return -1;
  }
  if (release_load(out, target.string(), error) != 0) return -1;
  return release_check_servable(s, *out, error);
}

ReleaseRef served_release_make(const Server* s, const Release& release) {
  auto served = std::make_shared<ServedRelease>();
  served->release = release;
  served->files = release_files_open_shared(served->release, s->releases.cache, s->options.send_threads > 0);
  served->loaded_at = os_time();
  return served;
}

int served_release_open(const Server* s, const std::string& folder, ReleaseRef* out, std::string* error) {
  Release release;
  if (served_release_load(s, folder, &release, error) != 0) return -1;
  *out = served_release_make(s, release);
  return 0;
}

std::string digest_hex(const uint8_t digest[16]) {
  static const char* digits = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; i++) {
    out[(size_t)(2 * i)] = digits[digest[i] >> 4];
    out[(size_t)(2 * i + 1)] = digits[digest[i] & 15];
  }
  return out;
}

namespace {

// Every file where the release says, with its size (a release from another source than a
// folder load, or a folder changed since it was read).
int files_present(const Release& release, std::string* error) {
  for (const ReleaseEntry& e : release.entries) {
    std::error_code ec;
    uintmax_t size = fs::file_size(e.path, ec);
    if (ec || (int64_t)size != e.size) {
      *error = "release file " + e.path + (ec ? " is missing" : " has another size than its manifest says");
      return -1;
    }
  }
  return 0;
}


void retire(ReleaseSet* set, ReleaseRef release) {
  if (release) set->retired.push_back(RetiredRelease{std::move(release), false, {}});
}

}  // namespace

bool release_is(const ReleaseRef& held, const Release& release) {
  return held && memcmp(held->release.digest, release.digest, 16) == 0 && held->release.folder == release.folder;
}

void release_log_refused(Server* s, const std::string& why) {
  const ReleaseRef& current = s->releases.current;
  s->releases.refused++;
  server_log(s, "new release refused, %s goes on serving: %s",
             current ? digest_hex(current->release.digest).c_str() : "nothing", why.c_str());
}

int server_swap_served(Server* s, ReleaseRef fresh, std::string* error) {
  ReleaseSet& set = s->releases;
  std::string why;
  if (!fresh || !fresh->files) why = "it has no files open";
  else if (release_check_servable(s, fresh->release, &why) == 0 && !release_files_from_source(fresh->files.get()))
    files_present(fresh->release, &why);
  if (why.empty() && release_is(set.current, fresh->release)) {
    server_log(s, "release %s of %s is the one served already; nothing to swap",
               digest_hex(fresh->release.digest).c_str(), fresh->release.folder.c_str());
    return 0;
  }
  if (!why.empty()) {
    release_log_refused(s, why);
    *error = why;
    return -1;
  }
  ReleaseRef old = set.current;
  if (release_is(set.previous, fresh->release)) {
    // Back to the release served before: the two change places, nothing is opened twice.
    set.current = set.previous;
    set.previous = old;
  } else {
    retire(&set, set.previous);
    set.previous = old;
    set.current = std::move(fresh);
  }
  const Release& now = set.current->release;
  char share[64] = "";
  if (set.rollout && set.previous) snprintf(share, sizeof share, ", offered to %g%% of logins", set.rollout_percent);
  server_log(s, "release swapped: %s -> %s (%d files, %s)%s",
             old ? digest_hex(old->release.digest).c_str() : "none", digest_hex(now.digest).c_str(),
             (int)now.entries.size(), now.folder.c_str(), share);
  return 0;
}

namespace {

// 1 once the pending release was swapped or refused (it is no longer pending), else 0.
int settle_pending(Server* s) {
  ReleaseSet& set = s->releases;
  std::string why;
  int verdict = release_files_verdict(set.pending->files.get(), &why);
  if (verdict == 0) return 0;
  ReleaseRef fresh = std::move(set.pending);
  set.pending.reset();
  if (verdict < 0) release_log_refused(s, why);
  else server_swap_served(s, fresh, &why);
  return 1;
}

}  // namespace

void release_take_on(Server* s, ReleaseRef fresh) {
  ReleaseSet& set = s->releases;
  std::string why;
  if (!fresh || !fresh->files) why = "it has no files open";
  else if (release_check_servable(s, fresh->release, &why) == 0) files_present(fresh->release, &why);
  if (!why.empty()) {
    release_log_refused(s, why);
    return;
  }
  if (set.pending && release_is(set.pending, fresh->release)) return;  // being checked already
  if (set.pending) {
    server_log(s, "release %s of %s gives way before its check ended: a newer one came",
               digest_hex(set.pending->release.digest).c_str(), set.pending->release.folder.c_str());
    set.pending.reset();
  }
  // What the releases held have checked and not seen change is not read again.
  int to_check = 0;
  if (fresh != set.current && fresh != set.previous) {
    to_check = release_files_adopt(fresh->files.get(), set.current ? set.current->files.get() : nullptr);
    if (to_check > 0 && set.previous) to_check = release_files_adopt(fresh->files.get(), set.previous->files.get());
  }
  set.pending = fresh;
  if (settle_pending(s)) return;
  server_log(s, "new release %s of %s is checked before it is taken on (%d of its %d files to read); %s goes on "
             "serving meanwhile",
             digest_hex(fresh->release.digest).c_str(), fresh->release.folder.c_str(), to_check,
             (int)fresh->release.entries.size(),
             set.current ? digest_hex(set.current->release.digest).c_str() : "nothing");
}

void release_pending_step(Server* s) {
  if (s->releases.pending) settle_pending(s);
}

int server_swap_release(Server* s, Release release, std::shared_ptr<ReleaseFiles> files, std::string* error) {
  auto served = std::make_shared<ServedRelease>();
  served->release = std::move(release);
  served->files = std::move(files);
  served->loaded_at = os_time();
  return server_swap_served(s, served, error);
}

void release_set_collect(Server* s) {
  std::vector<RetiredRelease>& retired = s->releases.retired;
  for (size_t i = 0; i < retired.size();) {
    RetiredRelease& r = retired[i];
    bool held_job = s->have_held_job && r.release->files && s->held_job.files == r.release->files.get();
    if (r.release.use_count() > 1 || held_job) {
      r.marked = false;  // a transfer (or a held block) still reads it
      i++;
      continue;
    }
    if (!r.marked) {
      // Blocks already queued may still name its files: it goes once every sending thread
      // has taken what was queued by now.
      r.queued.clear();
      if (s->pool) send_pool_mark(s->pool, &r.queued);
      r.marked = true;
    }
    if (s->pool && !send_pool_passed(s->pool, r.queued)) {
      i++;
      continue;
    }
    server_log(s, "release %s of %s let go: no transfer reads it any more",
               digest_hex(r.release->release.digest).c_str(), r.release->release.folder.c_str());
    retired.erase(retired.begin() + (long)i);
  }
}

ReleaseRef release_with_identity(const Server* s, const uint8_t identity[24], int* entry) {
  for (const ReleaseRef& r : {s->releases.current, s->releases.previous}) {
    if (!r) continue;
    const std::vector<ReleaseEntry>& entries = r->release.entries;
    for (size_t i = 0; i < entries.size(); i++) {
      if (memcmp(entries[i].identity, identity, 24) == 0) {
        *entry = (int)i;
        return r;
      }
    }
  }
  *entry = -1;
  return nullptr;
}

void release_set_log_notes(Server* s) {
  std::vector<ReleaseFiles*> held;
  for (const ReleaseRef& r : {s->releases.current, s->releases.previous})
    if (r) held.push_back(r->files.get());
  for (const RetiredRelease& r : s->releases.retired) held.push_back(r.release->files.get());
  for (ReleaseFiles* files : held) {
    for (const std::string& line : release_take_notes(files)) server_log(s, "%s", line.c_str());
  }
}
