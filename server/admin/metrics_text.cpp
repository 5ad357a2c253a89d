// The exposition of the snapshot: each family once, names with their unit, counters ending
// in _total, as Prometheus and every scraper that speaks its format expect.
#include "metrics_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "build_info.h"

std::string prom_label_value(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string prom_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char text[40];
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    snprintf(text, sizeof text, "%.0f", v);
    return text;
  }
  for (int digits = 6; digits <= 17; digits++) {
    snprintf(text, sizeof text, "%.*g", digits, v);
    if (strtod(text, nullptr) == v) break;
  }
  return text;
}

void prom_family(std::string* out, const char* name, const char* type, const char* help) {
  // HELP text is ours, but escaped all the same so the page can never break on it.
  std::string text;
  for (const char* p = help; *p; p++) {
    if (*p == '\\') text += "\\\\";
    else if (*p == '\n') text += "\\n";
    else text += *p;
  }
  *out += std::string("# HELP ") + name + " " + text + "\n# TYPE " + name + " " + type + "\n";
}

void prom_sample(std::string* out, const std::string& name, const MetricLabels& labels, double value) {
  *out += name;
  if (!labels.empty()) {
    *out += '{';
    for (size_t i = 0; i < labels.size(); i++) {
      if (i) *out += ',';
      *out += labels[i].first + "=\"" + prom_label_value(labels[i].second) + "\"";
    }
    *out += '}';
  }
  *out += ' ' + prom_number(value) + '\n';
}

void prom_histogram(std::string* out, const HistogramKind& kind, const HistogramSnapshot& h) {
  prom_family(out, kind.name, "histogram", kind.help);
  std::string name = kind.name;
  for (int b = 0; b < HISTOGRAM_BOUNDS; b++)
    prom_sample(out, name + "_bucket", {{"le", prom_number((double)kind.bounds[b] / kind.scale)}},
                (double)h.cumulative[b]);
  prom_sample(out, name + "_bucket", {{"le", "+Inf"}}, (double)h.cumulative[HISTOGRAM_BOUNDS]);
  prom_sample(out, name + "_sum", {}, (double)h.sum / kind.scale);
  prom_sample(out, name + "_count", {}, (double)h.cumulative[HISTOGRAM_BOUNDS]);
}

namespace {

void single(std::string* out, const char* name, const char* type, const char* help, double value) {
  prom_family(out, name, type, help);
  prom_sample(out, name, {}, value);
}

}  // namespace

namespace {

// The S3 store behind the release and the cache of its files on local disk (a server that
// serves a folder has no such lines), with what is wrong with them by kind.
void store_exposition(const StoreReport& r, std::string* out) {
  single(out, "zelk_store_reachable", "gauge", "1 while the store's last request got an answer, else 0.",
         r.reachable ? 1 : 0);
  prom_family(out, "zelk_store_error", "gauge", "1 while the store or its cache suffers this kind of problem, else 0.");
  for (int k = 0; k < STORE_PROBLEMS; k++)
    prom_sample(out, "zelk_store_error", {{"kind", STORE_PROBLEM_NAMES[k]}}, r.problems.kinds[k].now ? 1 : 0);
  prom_family(out, "zelk_store_errors_total", "counter", "Failures of the store or its cache met, by kind.");
  for (int k = 0; k < STORE_PROBLEMS; k++)
    prom_sample(out, "zelk_store_errors_total", {{"kind", STORE_PROBLEM_NAMES[k]}}, (double)r.problems.kinds[k].seen);
  if (r.problems.last >= 0) {
    const StoreProblemState& last = r.problems.kinds[r.problems.last];
    prom_family(out, "zelk_store_last_error_info", "gauge", "The last failure of the store or its cache, as the log tells it: 1 while it holds, 0 once over.");
    prom_sample(out, "zelk_store_last_error_info", {{"kind", STORE_PROBLEM_NAMES[r.problems.last]}, {"error", last.text}},
                last.now ? 1 : 0);
  }
  single(out, "zelk_store_file_gets_total", "counter", "GETs of files from the store.", (double)r.file_gets);
  single(out, "zelk_store_fetched_bytes_total", "counter", "Bytes of files fetched from the store.",
         (double)r.bytes_fetched);
  single(out, "zelk_store_objects_refused_total", "counter", "Objects that did not match their identity, never served.",
         (double)r.refused);
  single(out, "zelk_store_fetches_failed_total", "counter", "Fetches that failed on the way.", (double)r.failed);
  single(out, "zelk_store_evicted_files_total", "counter", "Files removed to keep the cache within its bound.",
         (double)r.evicted);
  single(out, "zelk_store_cache_rechecks_total", "counter", "Cached files read again against their identity.",
         (double)r.rechecks);
  single(out, "zelk_store_cache_corrupt_total", "counter",
         "Cached files that no longer matched their identity on disk, fetched again and never served.",
         (double)r.corrupt);
  single(out, "zelk_store_releases_taken_total", "counter", "Releases taken from the store's current.",
         (double)r.releases);
  single(out, "zelk_store_cache_bytes", "gauge", "Bytes the cache holds on disk.", (double)r.cached_bytes);
  single(out, "zelk_store_cache_limit_bytes", "gauge", "The most the cache may hold on disk.", (double)r.cache_limit);
  single(out, "zelk_store_cache_files", "gauge", "Complete files in the cache.", (double)r.cached_files);
}

}  // namespace

void metrics_exposition(const MetricsSnapshot& m, std::string* out) {
  out->clear();
  const uint64_t* c = m.counters;
  prom_family(out, "zelk_logins_total", "counter", "Logins by outcome.");
  for (const LoginOutcome& o : login_outcomes(m))
    prom_sample(out, "zelk_logins_total", {{"outcome", o.name}}, (double)o.count);
  single(out, "zelk_logins_pending", "gauge", "Logins past their key exchange, not yet confirmed.",
         (double)m.pending_logins);
  prom_family(out, "zelk_clients", "gauge", "Clients known, by role: logged-in sessions and update clients.");
  prom_sample(out, "zelk_clients", {{"role", "login"}}, (double)m.login_sessions);
  prom_sample(out, "zelk_clients", {{"role", "update"}}, (double)m.update_clients);
  single(out, "zelk_sessions_evicted_total", "counter", "Login sessions that gave way to newer ones.",
         (double)m.sessions_evicted);
  single(out, "zelk_rsa_operations_total", "counter", "Private-key operations of the login role.",
         (double)m.rsa_operations);

  single(out, "zelk_transfers_active", "gauge", "Transfers in flight.", (double)m.transfers_active);
  prom_family(out, "zelk_transfers_total", "counter", "Transfers that ended, by outcome.");
  prom_sample(out, "zelk_transfers_total", {{"outcome", "done"}}, (double)m.transfers_done);
  prom_sample(out, "zelk_transfers_total", {{"outcome", "abandoned"}}, (double)m.transfers_abandoned);
  single(out, "zelk_transfers_started_total", "counter", "Transfers started.", (double)m.transfers_started);
  single(out, "zelk_file_requests_refused_total", "counter", "File requests refused for want of room.",
         (double)m.requests_refused_busy);
  prom_family(out, "zelk_units_sent_total", "counter", "Units (256 bytes of a file) sent, by why they were sent.");
  prom_sample(out, "zelk_units_sent_total", {{"kind", "new"}}, (double)m.units_new);
  prom_sample(out, "zelk_units_sent_total", {{"kind", "resent"}}, (double)m.units_resent);
  prom_sample(out, "zelk_units_sent_total", {{"kind", "blind"}}, (double)m.units_blind);
  single(out, "zelk_units_lost_total", "counter", "Units the clients' requests showed missing.",
         (double)m.units_lost);
  for (int h = 0; h < METRIC_HISTOGRAMS; h++) prom_histogram(out, HISTOGRAM_KINDS[h], m.histograms[h]);

  single(out, "zelk_sent_bytes_total", "counter", "Bytes sent, datagram payloads.", (double)m.bytes_sent);
  single(out, "zelk_sent_datagrams_total", "counter", "Datagrams sent.", (double)m.datagrams_sent);
  single(out, "zelk_send_errors_total", "counter", "Datagrams the system refused to send.", (double)m.send_errors);
  single(out, "zelk_received_bytes_total", "counter", "Bytes received, datagram payloads.",
         (double)c[COUNT_RECEIVED_BYTES]);
  single(out, "zelk_received_datagrams_total", "counter", "Datagrams received.", (double)c[COUNT_RECEIVED_DATAGRAMS]);
  prom_family(out, "zelk_dropped_datagrams_total", "counter", "Received datagrams dropped, by reason.");
  for (int r = 0; r < DROP_REASONS; r++)
    prom_sample(out, "zelk_dropped_datagrams_total", {{"reason", DROP_REASON_NAMES[r]}},
                (double)c[COUNT_DROPPED_FIRST + r]);

  single(out, "zelk_resident_memory_bytes", "gauge", "Memory of the process resident in RAM.",
         (double)m.resident_bytes);
  prom_family(out, "zelk_build_info", "gauge", "The build that runs (1), by version, build type, compiler and OpenSSL.");
  prom_sample(out, "zelk_build_info", build_info_labels(build_info()), 1);
  single(out, "zelk_uptime_seconds", "gauge", "Seconds since the server started.",
         (double)(m.wall - m.started_at));
  prom_family(out, "zelk_release_info", "gauge", "The releases served (1 each), by manifest digest and role.");
  for (const StatusRelease& r : m.releases)
    prom_sample(out, "zelk_release_info", {{"digest", r.digest}, {"role", r.role}}, 1);
  prom_family(out, "zelk_release_age_seconds", "gauge", "Seconds since each release was taken on.");
  for (const StatusRelease& r : m.releases)
    prom_sample(out, "zelk_release_age_seconds", {{"digest", r.digest}}, (double)(m.wall - r.loaded_at));
  prom_family(out, "zelk_release_files", "gauge", "Files in each release.");
  for (const StatusRelease& r : m.releases)
    prom_sample(out, "zelk_release_files", {{"digest", r.digest}}, r.files);
  prom_family(out, "zelk_release_share_percent", "gauge", "Share of new logins offered each release.");
  for (const StatusRelease& r : m.releases)
    prom_sample(out, "zelk_release_share_percent", {{"digest", r.digest}}, r.share);
  prom_family(out, "zelk_release_clients", "gauge", "Logged-in clients on each release.");
  for (const StatusRelease& r : m.releases)
    prom_sample(out, "zelk_release_clients", {{"digest", r.digest}}, (double)r.clients);
  single(out, "zelk_releases_refused_total", "counter",
         "New releases refused, the one served going on (a file that does not match its identity, ...).",
         (double)m.releases_refused);
  if (m.store.from_store) store_exposition(m.store, out);
}
