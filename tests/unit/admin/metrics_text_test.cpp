// The Prometheus text exposition: numbers, label escaping, the histogram family, and a
// table of snapshot figures with the line each must make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "build_info.h"
#include "metrics_text.h"

namespace {

// getline drops the line feed and makes no element after the last one, so text ending in a line
// feed yields exactly its number of lines. The size check in the histogram test counts on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares whole lines: "zelk_transfers_active 2" is not satisfied by "zelk_transfers_active 20",
// as a plain search of the text would be.
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

// A value must come out in the fewest digits that read back to the same double: 1/3 takes sixteen,
// 2.5 only two. Large whole numbers stay in plain digits at 18446744073709 but go over to an
// exponent by 1e20.
TEST(MetricsText, NumbersReadBackExactlyAndInfinitiesByName) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
      {18446744073709.0, "18446744073709"},
      {0.001, "0.001"},
      {2.5, "2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e20, "1e+20"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, prom_number(c.value)) << c.value;
}

// The fifth case mixes all three special characters: three characters become six. A backslash that
// an escape has just added must not be escaped again, which would happen if the backslashes were
// replaced last.
TEST(MetricsText, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  struct Case {
    const char* value;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.escaped, prom_label_value(c.value)) << c.value;
  std::string out;
  prom_sample(&out, "zelk_x", {{"a", "1"}, {"b", "q\""}}, 3);
  EXPECT_EQ("zelk_x{a=\"1\",b=\"q\\\"\"} 3\n", out);
  out.clear();
  // Help text stands outside quotes; here its backslash and line feed are escaped, since a raw
  // line feed would end the comment line early.
  prom_family(&out, "zelk_y", "gauge", "Help with a \\ and a\nbreak.");
  EXPECT_EQ("# HELP zelk_y Help with a \\\\ and a\\nbreak.\n# TYPE zelk_y gauge\n", out);
}

TEST(MetricsText, HistogramBucketsAreCumulativeInTheExposedUnit) {
  // Index 5 is the 50 ms bound, the first that holds 40 ms. So buckets 0 to 4 count 3, buckets 5
  // to 9 count 4, and only +Inf counts the 2500 ms one as well, giving 5.
  HistogramSnapshot h;
  // Three round trips of 1 ms, one of 40 ms, one beyond every bound (2 s).
  for (int b = 0; b <= HISTOGRAM_BOUNDS; b++) h.cumulative[b] = b < 5 ? 3 : b < HISTOGRAM_BOUNDS ? 4 : 5;
  // The record sums in milliseconds, here 2543, while the text is in seconds: the sum must read
  // 2.543 and the 50 ms bound 0.05.
  h.sum = 3 * 1 + 40 + 2500;
  std::string out;
  prom_histogram(&out, HISTOGRAM_KINDS[HIST_ROUND_TRIP], h);
  const std::string n = "zelk_transfer_round_trip_seconds";
  EXPECT_TRUE(has_line(out, "# TYPE " + n + " histogram"));
  EXPECT_TRUE(has_line(out, n + "_bucket{le=\"0.001\"} 3"));
  EXPECT_TRUE(has_line(out, n + "_bucket{le=\"0.02\"} 3"));
  EXPECT_TRUE(has_line(out, n + "_bucket{le=\"0.05\"} 4"));
  EXPECT_TRUE(has_line(out, n + "_bucket{le=\"2\"} 4"));
  EXPECT_TRUE(has_line(out, n + "_bucket{le=\"+Inf\"} 5"));
  EXPECT_TRUE(has_line(out, n + "_sum 2.543"));
  EXPECT_TRUE(has_line(out, n + "_count 5"));
  // HELP and TYPE, one line for each bound, the +Inf bucket, then sum and count: nothing may be
  // added or left out.
  EXPECT_EQ(2u + HISTOGRAM_BOUNDS + 1 + 2, lines_of(out).size());
}

TEST(MetricsText, EachFigureOfTheSnapshotMakesItsLine) {
  MetricsSnapshot m;
  m.wall = 1000;
  m.started_at = 900;
  m.counters[COUNT_LOGINS_ACCEPTED] = 11;
  m.counters[COUNT_LOGINS_REFUSED] = 2;
  m.counters[COUNT_RECEIVED_DATAGRAMS] = 77;
  m.counters[COUNT_DROPPED_FIRST + DROP_BAD_SEAL] = 5;
  m.counters[COUNT_DROPPED_FIRST + DROP_UPDATE_REFUSED] = 6;
  m.key_exchanges_over_address_budget = 3;
  m.pending_logins = 4;
  m.login_sessions = 12;
  m.update_clients = 9;
  m.rsa_operations = 13;
  m.transfers_active = 2;
  m.transfers_done = 30;
  m.transfers_abandoned = 1;
  m.units_resent = 400;
  m.units_blind = 50;
  m.bytes_sent = 123456789;
  m.datagrams_sent = 70000;
  m.resident_bytes = 50 << 20;
  StatusRelease r;
  r.digest = "00112233445566778899aabbccddeeff";
  r.role = "current";
  r.files = 5;
  r.share = 12.5;
  r.clients = 8;
  r.loaded_at = 940;
  m.releases.push_back(r);
  m.releases_refused = 3;
  std::string out;
  metrics_exposition(m, &out);
  const char* expected[] = {
      "zelk_logins_total{outcome=\"accepted\"} 11",
      "zelk_logins_total{outcome=\"refused\"} 2",
      "zelk_logins_total{outcome=\"over_address_budget\"} 3",
      "zelk_logins_pending 4",
      "zelk_clients{role=\"login\"} 12",
      "zelk_clients{role=\"update\"} 9",
      "zelk_rsa_operations_total 13",
      "zelk_transfers_active 2",
      "zelk_transfers_total{outcome=\"done\"} 30",
      "zelk_transfers_total{outcome=\"abandoned\"} 1",
      "zelk_units_sent_total{kind=\"resent\"} 400",
      "zelk_units_sent_total{kind=\"blind\"} 50",
      "zelk_sent_bytes_total 123456789",
      "zelk_sent_datagrams_total 70000",
      "zelk_received_datagrams_total 77",
      "zelk_dropped_datagrams_total{reason=\"bad_seal\"} 5",
      "zelk_dropped_datagrams_total{reason=\"update_refused\"} 6",
      "zelk_dropped_datagrams_total{reason=\"short\"} 0",
      "zelk_resident_memory_bytes 52428800",
      "zelk_uptime_seconds 100",
      "zelk_logins_total{outcome=\"over_total_budget\"} 0",
      "zelk_logins_total{outcome=\"address_full\"} 0",
      "zelk_logins_total{outcome=\"puzzle_spent\"} 0",
      "zelk_release_info{digest=\"00112233445566778899aabbccddeeff\",role=\"current\"} 1",
      "zelk_release_age_seconds{digest=\"00112233445566778899aabbccddeeff\"} 60",
      "zelk_release_files{digest=\"00112233445566778899aabbccddeeff\"} 5",
      "zelk_release_share_percent{digest=\"00112233445566778899aabbccddeeff\"} 12.5",
      "zelk_release_clients{digest=\"00112233445566778899aabbccddeeff\"} 8",
      "zelk_releases_refused_total 3",
  };
  for (const char* line : expected) EXPECT_TRUE(has_line(out, line)) << line;
  // The build, as --version tells it, with every label filled.
  BuildInfo build = build_info();
  std::string build_line = "zelk_build_info{version=\"" + build.version + "\",build_type=\"" + build.build_type +
                           "\",compiler=\"" + build.compiler + "\",openssl=\"" + build.openssl + "\"} 1";
  EXPECT_TRUE(has_line(out, build_line)) << build_line;
  for (const std::string& field : {build.version, build.build_type, build.compiler, build.openssl})
    EXPECT_FALSE(field.empty());
  EXPECT_NE(std::string::npos, build_info_line("zelk-server").find("zelk-server " + build.version + " ("));
  // A release folder: no store lines; a store: its state and the cache's figures.
  EXPECT_EQ(std::string::npos, out.find("zelk_store_"));
  m.store.from_store = true;
  m.store.reachable = false;
  m.store.file_gets = 69;
  m.store.bytes_fetched = 269335832;
  m.store.refused = 1;
  m.store.cached_bytes = 1 << 30;
  m.store.cache_limit = 8ll << 30;
  m.store.cached_files = 68;
  m.store.corrupt = 2;
  store_problem_set(&m.store.problems, STORE_UNREACHABLE, "GET s3://b/p/current: timed out");
  store_problem_set(&m.store.problems, STORE_DISK_FULL, "the disk of \"/c\" is full");
  out.clear();
  metrics_exposition(m, &out);
  const char* store_lines[] = {
      "zelk_store_reachable 0",
      "zelk_store_file_gets_total 69",
      "zelk_store_fetched_bytes_total 269335832",
      "zelk_store_objects_refused_total 1",
      "zelk_store_fetches_failed_total 0",
      "zelk_store_cache_bytes 1073741824",
      "zelk_store_cache_limit_bytes 8589934592",
      "zelk_store_cache_files 68",
      "zelk_store_cache_corrupt_total 2",
      // Every kind has its sample, so a rule can wait for any of them to turn 1.
      "zelk_store_error{kind=\"unreachable\"} 1",
      "zelk_store_error{kind=\"no_bucket\"} 0",
      "zelk_store_error{kind=\"no_release\"} 0",
      "zelk_store_error{kind=\"broken_current\"} 0",
      "zelk_store_error{kind=\"manifest_refused\"} 0",
      "zelk_store_error{kind=\"error_answer\"} 0",
      "zelk_store_error{kind=\"disk_full\"} 1",
      "zelk_store_error{kind=\"no_room\"} 0",
      "zelk_store_errors_total{kind=\"disk_full\"} 1",
      // The last one met, its text quoted as a label value.
      "zelk_store_last_error_info{kind=\"disk_full\",error=\"the disk of \\\"/c\\\" is full\"} 1",
  };
  for (const char* line : store_lines) EXPECT_TRUE(has_line(out, line)) << line;

  // The form every scraper relies on: each family typed once, before its samples; counters
  // end in _total; every line is a comment or "name[{labels}] value".
  std::map<std::string, std::string> types;
  for (const std::string& l : lines_of(out)) {
    if (l.rfind("# HELP ", 0) == 0) continue;
    if (l.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(l.substr(7));
      std::string name, type;
      words >> name >> type;
      EXPECT_EQ(0u, types.count(name)) << name;
      types[name] = type;
      if (type == "counter") {
        EXPECT_EQ("_total", name.substr(name.size() - 6)) << name;
      }
      continue;
    }
    size_t end = l.find_first_of("{ ");
    ASSERT_NE(std::string::npos, end) << l;
    std::string name = l.substr(0, end);
    std::string family = name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      size_t n = strlen(suffix);
      if (!types.count(family) && name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
        family = name.substr(0, name.size() - n);
    }
    EXPECT_EQ(1u, types.count(family)) << "no TYPE before " << l;
    EXPECT_EQ(0u, name.rfind("zelk_", 0)) << l;
  }
}

}  // namespace
