// The releases a running server holds: the one new logins are offered, the one served
// before it (still offered to a share of logins during a staged rollout, and its files still
// served to clients that were told of it), and older ones that transfers in flight still
// read. A release is taken on while the server runs (SIGHUP, --watch, or a store), checked
// in full before anything is swapped. The records they are held in are in served_release.h;
// here are the swap, the reload and the rollout, which act on the Server.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "served_release.h"

struct Server;

// Checks that `release` can be served by `server` (it has entries, its manifest notice fits
// one datagram with the announced update servers). 0 or -1 with a reason.
int release_check_servable(const Server* server, const Release& release, std::string* error);

// Reads and checks the release of `folder` (a link to a folder is resolved now, so a later
// change of the link never moves the files of this release) and opens its files. 0 or -1
// with a reason.
int served_release_open(const Server* server, const std::string& folder, ReleaseRef* out,
                        std::string* error);
// The same in two steps: reading and checking (nothing opened yet), then opening its files
// with the server's cache and checker settings.
int served_release_load(const Server* server, const std::string& folder, Release* out, std::string* error);
ReleaseRef served_release_make(const Server* server, const Release& release);

// Takes on a new release (its files best opened on `releases.cache`, release_files_open_shared,
// so the memory bound holds): checked first (release_check_servable, every file present with its
// size); refused with one log line and -1 when it fails, the old one serving on. On success
// it is offered to new logins (to the rollout's share of them), the one it replaces becomes
// `previous`, and the swap is logged. A release equal to the current one changes nothing.
int server_swap_release(Server* server, Release release, std::shared_ptr<ReleaseFiles> files,
                        std::string* error);
int server_swap_served(Server* server, ReleaseRef release, std::string* error);

// Takes on `fresh`, a release read from the folder: its files that are new or changed
// against the ones served are checked whole first. When nothing is left to check it is
// swapped at once (server_swap_served); otherwise it waits in `pending`, the one served
// going on, and release_pending_step swaps it once every file has matched, or refuses it
// with one log line when one does not. A newer release replaces one still pending.
void release_take_on(Server* server, ReleaseRef fresh);
// Housekeeping: how the pending release's checks stand (see release_take_on).
void release_pending_step(Server* server);

// Sets up the previous release (--previous) and the staged rollout of the options: the
// share (--rollout, or --rollout-file read now) and the draw's key. 0 or -1 with a reason.
int server_start_rollout(Server* server, std::string* error);

// Sets the share of the rollout on a running server (an admin endpoint may call it; a server
// started without a rollout begins one, against the release served before), logged when it
// changes. 0, or -1 when `percent` is not from 0 to 100.
int server_set_rollout_share(Server* server, double percent, std::string* error);

// What SIGHUP asks for: the rollout file is read again, and the release folder of --release
// taken on when its manifest has changed. Runs on the protocol thread.
void server_reload(Server* server);
// --watch, once a second from housekeeping: reloads when the manifest (or the folder a
// link names) has changed since last looked at; the baseline is taken at the start.
void release_watch(Server* server);
void release_watch_baseline(Server* server);
// Whether `held` is `release`: the same manifest in the same folder (a copy elsewhere is
// another release, whose files may outlive the first's).
bool release_is(const ReleaseRef& held, const Release& release);
// The one log line of a release that is not taken on.
void release_log_refused(Server* server, const std::string& why);
// Lets go of retired releases that nothing can read any more.
void release_set_collect(Server* server);
// Writes what the held releases' files have noted (checks done, files changed on disk).
void release_set_log_notes(Server* server);

// The release a client with manifest `digest` is to be offered: the rollout's draw for this
// client decides between current and previous, except that a client already on the current
// release always stays on it.
const ServedRelease* release_offered(const Server* server, uint32_t client_id, const uint8_t digest[16]);
// Whether `client_id` falls in the rollout's share at `percent` (deterministic per process).
bool rollout_draw(const ReleaseSet& set, uint32_t client_id, double percent);

// The held release with a file of `identity`, the newest first; its entry in `*entry`.
ReleaseRef release_with_identity(const Server* server, const uint8_t identity[24], int* entry);

// The manifest digest as 32 lower-case hex digits, as the log and the reports show it.
std::string digest_hex(const uint8_t digest[16]);

// Reads a rollout file: one number from 0 to 100 ('#' comments allowed). 0 or -1.
int read_rollout_file(const std::string& path, double* percent, std::string* error);
