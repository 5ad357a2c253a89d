// The status page's files, built into zelk-server (server/status_page/embed.cmake makes
// the table from index.html, its style and script, and the chart code from npm).
#pragma once
#include <cstddef>

struct StatusAsset {
  const char* url;           // the path it is served at
  const char* content_type;  // without a charset: every text file is UTF-8
  const unsigned char* data;
  size_t size;
};

extern const StatusAsset STATUS_ASSETS[];
extern const int STATUS_ASSET_COUNT;
