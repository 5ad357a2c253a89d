// upgrade.dat as the worker reads it from disk before a probe, the probe that follows, and
// the stamp written after a check. The first input byte chooses: bit 0 seals the stamp
// with the stamp key (so it opens), bits 1-2 what the entry server answers (nothing,
// "check due", "no check due", a short answer); the rest is the file, of any length.
// A stamp that opens must be written back with the time of the save and its reserved
// bytes unchanged; a probe without a usable stamp must lead to the login.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "entry_probe.h"
#include "fake_net.h"
#include "fuzz_folder.h"
#include "fuzz_worker.h"
#include "message.h"
#include "os_clock.h"
#include "update_context.h"
#include "upgrade_stamp.h"
#include "virtual_clock.h"
#include <zelk_settings.h>

namespace {
constexpr int64_t WALL_SECONDS = 1700000000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  uint8_t mode = data[0];
  VirtualClock clock(0, WALL_SECONDS);
  FakeNet net(&clock);
  fuzz_worker_start();
  UpdateContext& ctx = update_context;
  const uint32_t entry = FakeNet::ip("10.0.0.1");
  ctx.socket = open_udp_socket(0, 0, nullptr, nullptr);
  ServerEndpoint endpoint{1, entry, FakeNet::port(8000)};
  ctx.entries = (ServerEndpoint*)calloc(1, sizeof endpoint);
  if (!ctx.entries) return 0;
  ctx.entries[0] = endpoint;
  ctx.entry_count = 1;
  int answer = (mode >> 1) & 3;
  net.add_peer(entry, 8000, [answer](FakeNet& n, const Datagram& d) {
    if (answer == 0) return;
    std::vector<uint8_t> body(answer == 3 ? 6 : 8, 0);
    if (answer == 2) body[4] = 1;
    n.reply(d, make_server_message(0, KIND_LOGIN, TYPE_PROBE_ANSWER, 0, 101, 0, body));
  });

  std::vector<uint8_t> file(data + 1, data + size);
  if ((mode & 1) && file.size() >= (size_t)STAMP_SIZE) {
    UpgradeStamp stamp, sealed;
    memcpy(stamp.bytes, file.data(), STAMP_SIZE);
    stamp_seal(&stamp, zelk_settings::STAMP_KEY, stamp_checked_at(&stamp), &sealed);
    memcpy(file.data(), sealed.bytes, STAMP_SIZE);
  }
  fuzz_folder().write("upgrade.dat", file.data(), file.size());

  bool usable = load_stamp() == 0;
  UpgradeStamp loaded = ctx.stamp;
  int verdict = probe_entry();
  if (verdict != 0 && verdict != 1) abort();
  if (!usable && verdict != 1) abort();
  if (save_stamp() != 0 || load_stamp() != 0) abort();
  if (stamp_checked_at(&ctx.stamp) != (int32_t)os_time()) abort();
  if (usable && memcmp(ctx.stamp.bytes + 24, loaded.bytes + 24, STAMP_SIZE - 24) != 0) abort();
  fuzz_worker_end();
  return 0;
}
