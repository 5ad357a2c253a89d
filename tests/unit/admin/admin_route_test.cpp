// What the endpoint answers, request by request: methods, the token, paths, the page's
// files and the since= of /status.json.
#include <gtest/gtest.h>

#include <cstring>

#include "admin_route.h"

namespace {

const std::string TOKEN = "route-test-token-0123";

struct Board {
  AdminBoard board;
  Board() {
    for (int i = 0; i < 3; i++) {
      StatusSample s;
      s.t = 100 + i;
      ring_push(&board.ring, s);
    }
  }
};

TEST(AdminRoute, AnswersEachRequestAsItShould) {
  struct Case {
    const char* method;
    const char* url;
    bool with_token;         // the endpoint has one
    const char* authorization;
    unsigned status;
    const char* type;        // the start of the content type
    const char* holds;       // in the body or the file
  } cases[] = {
      {"GET", "/metrics", false, nullptr, 200, "text/plain; version=0.0.4", "# TYPE zelk_sent_bytes_total counter"},
      {"HEAD", "/metrics", false, nullptr, 200, "text/plain; version=0.0.4", "zelk_"},
      {"GET", "/status.json", false, nullptr, 200, "application/json", "\"samples\":[{\"seq\":1"},
      {"GET", "/", false, nullptr, 200, "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"GET", "/index.html", false, nullptr, 200, "text/html", "status.js"},
      {"GET", "/status.js", false, nullptr, 200, "application/javascript; charset=utf-8", "status.json"},
      {"GET", "/status.css", false, nullptr, 200, "text/css", "--accent"},
      {"GET", "/uPlot.iife.min.js", false, nullptr, 200, "application/javascript", "uPlot"},
      {"GET", "/uPlot.min.css", false, nullptr, 200, "text/css", ".uplot"},
      {"GET", "/nothing", false, nullptr, 404, "text/plain", "not found"},
      {"GET", "/../status.js", false, nullptr, 404, "text/plain", "not found"},
      {"GET", "/metrics/", false, nullptr, 404, "text/plain", "not found"},
      {"POST", "/metrics", false, nullptr, 405, "text/plain", "GET only"},
      {"DELETE", "/", true, nullptr, 401, "text/plain", "Authorization: Bearer"},  // the token first
      {"DELETE", "/", true, "Bearer route-test-token-0123", 405, "text/plain", "GET only"},
      {"GET", "/metrics", true, nullptr, 401, "text/plain", "Authorization: Bearer"},
      {"GET", "/", true, "Bearer route-test-token-012", 401, "text/plain", "Authorization: Bearer"},
      {"GET", "/status.json", true, "Basic cm91dGU=", 401, "text/plain", "Authorization: Bearer"},
      {"GET", "/metrics", true, "Bearer route-test-token-0123", 200, "text/plain; version=0.0.4", "zelk_"},
      {"GET", "/", true, "Bearer route-test-token-0123", 200, "text/html", "<!DOCTYPE html>"},
      {"GET", "/nothing", true, nullptr, 401, "text/plain", "Authorization"},  // not even a 404
  };
  for (const Case& c : cases) {
    Board b;
    AdminRequest r;
    r.method = c.method;
    r.url = c.url;
    r.authorization = c.authorization;
    AdminAnswer a;
    admin_route(&b.board, c.with_token ? TOKEN : "", r, &a);
    std::string what = std::string(c.method) + " " + c.url;
    EXPECT_EQ(c.status, a.status) << what;
    EXPECT_EQ(0u, a.content_type.rfind(c.type, 0)) << what << ": " << a.content_type;
    std::string content = a.file_data ? std::string((const char*)a.file_data, a.file_size) : a.body;
    EXPECT_NE(std::string::npos, content.find(c.holds)) << what;
    EXPECT_EQ(std::string::npos, content.find(TOKEN)) << what;
  }
}

// What a browser asks of every site: the project's icon, in the ICO format (reserved 0, type 1).
TEST(AdminRoute, ServesTheIconAsFavicon) {
  Board b;
  AdminRequest r;
  r.url = "/favicon.ico";
  AdminAnswer a;
  admin_route(&b.board, "", r, &a);
  EXPECT_EQ(200u, a.status);
  EXPECT_EQ("image/x-icon", a.content_type);
  ASSERT_NE(nullptr, a.file_data);
  ASSERT_GT(a.file_size, 22u);  // the header and one directory entry at least
  const unsigned char ico[4] = {0, 0, 1, 0};
  EXPECT_EQ(0, memcmp(ico, a.file_data, 4));
  EXPECT_GE(a.file_data[4], 1);  // images in the file
}

TEST(AdminRoute, SinceAsksOnlyForNewerSamples) {
  struct Case {
    const char* since;
    size_t samples;
  } cases[] = {{nullptr, 3}, {"0", 3}, {"1", 2}, {"3", 0}, {"99", 0}, {"x", 3}, {"-1", 3}, {"2x", 3}, {"", 3}};
  for (const Case& c : cases) {
    Board b;
    AdminRequest r;
    r.url = "/status.json";
    r.since = c.since;
    AdminAnswer a;
    admin_route(&b.board, "", r, &a);
    size_t n = 0;
    for (size_t at = a.body.find("{\"seq\":"); at != std::string::npos; at = a.body.find("{\"seq\":", at + 1)) n++;
    EXPECT_EQ(c.samples, n) << (c.since ? c.since : "(none)") << ": " << a.body;
  }
}

}  // namespace
