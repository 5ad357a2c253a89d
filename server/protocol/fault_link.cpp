// Fault injection between the server and its socket, for tests: loss in both directions,
// duplication, reordering and corruption of what goes out. With every chance at 0 a
// datagram goes straight to the link. The same decisions apply to blocks that the sending
// threads build, made here on the protocol thread so one seed gives one run.
#include <vector>

#include "metrics.h"
#include "server.h"
#include "xorshift.h"

namespace {

// A percentage drawn from the fault seed.
double roll(Server* s) { return xorshift_uniform(&s->fault_state) * 100.0; }

bool chance(Server* s, double percent) { return percent > 0 && roll(s) < percent; }

void emit(Server* s, const uint8_t* data, int length, uint32_t address, uint16_t port) {
  if (!s->link.send) return;
  s->link.send(s->link.self, data, length, address, port);
  metrics_add(s->metrics, COUNT_SENT_DATAGRAMS);
  metrics_add(s->metrics, COUNT_SENT_BYTES, (uint64_t)length);
}

bool no_faults(const FaultOptions& f) {
  return f.loss == 0 && f.duplicate == 0 && f.reorder == 0 && f.corrupt == 0;
}

}  // namespace

bool fault_drop_received(Server* s) { return chance(s, s->options.faults.loss); }

FaultDecision fault_decide(Server* s, int length) {
  FaultDecision d;
  const FaultOptions& f = s->options.faults;
  if (no_faults(f)) return d;
  if (chance(s, f.loss)) {
    d.drop = true;
    return d;
  }
  if (chance(s, f.corrupt) && length > 0) d.corrupt_at = (int)(roll(s) * length / 100.0) % length;
  d.hold = !s->have_held && chance(s, f.reorder);
  d.duplicate = chance(s, f.duplicate);
  return d;
}

void fault_send(Server* s, const uint8_t* data, int length, uint32_t address, uint16_t port) {
  if (s->silent) return;
  if (no_faults(s->options.faults)) {
    emit(s, data, length, address, port);
    return;
  }
  FaultDecision d = fault_decide(s, length);
  if (d.drop) return;
  std::vector<uint8_t> copy(data, data + length);
  if (d.corrupt_at >= 0) copy[(size_t)d.corrupt_at] ^= 0x5a;
  if (d.hold) {
    s->held = copy;
    s->held_address = address;
    s->held_port = port;
    s->held_since = s->now;
    s->have_held = true;
    return;
  }
  emit(s, copy.data(), length, address, port);
  if (d.duplicate) emit(s, copy.data(), length, address, port);
  if (s->have_held) {
    s->have_held = false;
    emit(s, s->held.data(), (int)s->held.size(), s->held_address, s->held_port);
  }
}

void fault_flush(Server* s, uint32_t now) {
  // A held datagram goes out after the next one, or after 20 ms when nothing follows.
  if (s->have_held && (uint32_t)(now - s->held_since) >= 20) {
    s->have_held = false;
    if (!s->silent) emit(s, s->held.data(), (int)s->held.size(), s->held_address, s->held_port);
  }
}
