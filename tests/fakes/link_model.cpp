// The imperfect link: see link_model.h. Loss comes first (a lost datagram takes no place in
// the queue), then the rate stage (serialisation at the current rate, stalls hold it, a full
// queue drops at the tail), then delay, jitter and reordering.
#include "link_model.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "xorshift.h"

namespace {

// Seeded: the same configuration gives the same link.
double uniform(LinkModel* l) { return xorshift_uniform(&l->rng); }

double rate_at(const LinkModel* l, uint64_t since_ms) {
  double rate = l->config.rate;
  for (const LinkRateChange& c : l->config.rate_changes) {
    if (since_ms >= c.at_ms) rate = c.rate;
  }
  return rate;
}

// The end of a stall that covers `t_us`, or `t_us` itself.
uint64_t after_stalls(const LinkModel* l, uint64_t t_us) {
  for (bool moved = true; moved;) {
    moved = false;
    for (const LinkStall& s : l->config.stalls) {
      uint64_t from = l->start_us + s.at_ms * 1000, to = from + s.for_ms * 1000;
      if (t_us >= from && t_us < to) {
        t_us = to;
        moved = true;
      }
    }
  }
  return t_us;
}

}  // namespace

void link_init(LinkModel* link, const LinkConfig& config) {
  *link = LinkModel{};
  link->config = config;
  link->rng = config.seed ? config.seed * 0x9E3779B97F4A7C15ull : 1;
}

int64_t link_admit(LinkModel* l, uint64_t now_us, uint32_t bytes) {
  if (!l->started) {
    l->started = true;
    l->start_us = now_us;
  }
  l->counts.datagrams++;
  l->counts.bytes += bytes;
  if (l->config.stall_after_bytes && !l->stalled_after && l->counts.bytes >= l->config.stall_after_bytes) {
    l->stalled_after = true;
    l->config.stalls.push_back(LinkStall{(now_us - l->start_us) / 1000, l->config.stall_after_ms});
  }
  const LinkConfig& c = l->config;
  if (l->in_burst) {
    l->in_burst = uniform(l) < c.burst_stay;
    if (l->in_burst) {
      l->counts.lost_burst++;
      return -1;
    }
  } else if (c.burst_start > 0 && uniform(l) < c.burst_start) {
    l->in_burst = true;
    l->counts.lost_burst++;
    return -1;
  }
  if (c.loss > 0 && uniform(l) < c.loss) {
    l->counts.lost_random++;
    return -1;
  }
  while (!l->waiting.empty() && l->waiting.front().first <= now_us) {
    l->waiting_bytes -= l->waiting.front().second;
    l->waiting.pop_front();
  }
  double rate = rate_at(l, (now_us - l->start_us) / 1000);
  uint64_t start = after_stalls(l, std::max(now_us, l->busy_until_us));
  uint64_t leaves = rate > 0 ? start + (uint64_t)((double)bytes * 1e6 / rate) : start;
  leaves = after_stalls(l, leaves);
  if (leaves > now_us) {
    if (c.queue_bytes > 0 && l->waiting_bytes + bytes > c.queue_bytes) {
      l->counts.lost_queue++;
      return -1;
    }
    l->waiting.emplace_back(leaves, bytes);
    l->waiting_bytes += bytes;
  }
  l->busy_until_us = leaves;
  uint64_t out = leaves + (uint64_t)c.delay_ms * 1000;
  if (c.jitter_ms > 0) out += (uint64_t)(uniform(l) * c.jitter_ms * 1000);
  out = std::max(out, l->last_delivery_us);
  l->last_delivery_us = out;
  if (c.reorder > 0 && uniform(l) < c.reorder) {
    l->counts.reordered++;
    out += (uint64_t)c.reorder_ms * 1000;
  }
  return (int64_t)out;
}

int link_parse(const std::string& text, LinkConfig* config, std::string* error) {
  LinkConfig c;
  std::stringstream items(text);
  std::string item;
  auto number = [](const std::string& s, double* out) {
    char* end = nullptr;
    *out = strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0' && *out >= 0;
  };
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    size_t colon = value.find(':');
    std::string first = value.substr(0, colon), second = colon == std::string::npos ? "" : value.substr(colon + 1);
    double a = 0, b = 0;
    bool pair = colon != std::string::npos;
    bool ok = number(first, &a) && (!pair || number(second, &b));
    if (key == "delay" && ok && !pair) c.delay_ms = (uint32_t)a;
    else if (key == "jitter" && ok && !pair) c.jitter_ms = (uint32_t)a;
    else if (key == "rate" && ok && !pair) c.rate = a * 1e6;
    else if (key == "queue" && ok && !pair) c.queue_bytes = (uint64_t)(a * 1024);
    else if (key == "loss" && ok && !pair && a <= 100) c.loss = a / 100;
    else if (key == "burst" && ok && pair && a <= 100 && b <= 100) {
      c.burst_start = a / 100;
      c.burst_stay = b / 100;
    } else if (key == "reorder" && ok && pair && a <= 100) {
      c.reorder = a / 100;
      c.reorder_ms = (uint32_t)b;
    } else if (key == "stall" && ok && pair) c.stalls.push_back(LinkStall{(uint64_t)a, (uint64_t)b});
    else if (key == "stall-after" && ok && pair) {
      c.stall_after_bytes = (uint64_t)(a * 1e6);
      c.stall_after_ms = (uint64_t)b;
    }
    else if (key == "rate-at" && ok && pair) c.rate_changes.push_back(LinkRateChange{(uint64_t)a, b * 1e6});
    else if (key == "seed" && ok && !pair) c.seed = (uint64_t)a;
    else {
      *error = "bad link setting '" + item + "'";
      return -1;
    }
  }
  *config = c;
  return 0;
}
