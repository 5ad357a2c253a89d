// What the admin endpoint answers to one request, apart from HTTP itself: the token rule,
// the methods, and the paths. The HTTP layer (admin_http.cpp) only carries it out.
#pragma once
#include <cstddef>
#include <string>

#include "admin_board.h"

struct AdminRequest {
  const char* method = "GET";
  const char* url = "/";
  const char* authorization = nullptr;  // the header, when it came
  const char* since = nullptr;          // since=N of /status.json, when it came
};

struct AdminAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;                         // or, for a file of the page:
  const unsigned char* file_data = nullptr;  // built into the program, never copied
  size_t file_size = 0;
};

// `token` empty: none is needed (a loopback endpoint).
void admin_route(AdminBoard* board, const std::string& token, const AdminRequest& request, AdminAnswer* out);
