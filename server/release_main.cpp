// zelk-release: makes a release of a folder for zelk-server.
#include <cstdio>
#include <cstring>
#include <string>

#include "release_builder.h"
#include "release_store.h"

static const char* USAGE =
    "usage: zelk-release [--title TEXT] [--quiet] FOLDER\n"
    "\n"
    "Makes a release of FOLDER for zelk-server: computes every file's identity with the\n"
    "launcher's own digest code and writes the manifest image to FOLDER/.zelk-manifest,\n"
    "with zelk.exe (which must be at the folder's top) as its first entry. Names that the\n"
    "client could not store, or that could leave the folder (links included), are refused.\n"
    "\n"
    "  --title TEXT   the manifest's title (default: the folder's name)\n"
    "  --quiet        no progress lines\n"
    "  --help         show this text\n";

int main(int argc, char** argv) {
  std::string folder, title;
  bool quiet = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(USAGE, stdout);
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (a.rfind("--", 0) == 0 || !folder.empty()) {
      fprintf(stderr, "zelk-release: unexpected argument '%s' (see --help)\n", a.c_str());
      return 2;
    } else {
      folder = a;
    }
  }
  if (folder.empty()) {
    fprintf(stderr, "zelk-release: which folder? (see --help)\n");
    return 2;
  }
  ReleaseSummary summary;
  std::string error;
  if (release_build(folder, title, quiet ? nullptr : stderr, &summary, &error) != 0) {
    fprintf(stderr, "zelk-release: %s\n", error.c_str());
    return 1;
  }
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", summary.digest[i]);
  printf("zelk-release: %d files, %lld bytes, manifest %d bytes, digest %s, in %s/%s\n",
         summary.files, (long long)summary.bytes, summary.image_size, hex, folder.c_str(),
         RELEASE_MANIFEST_NAME);
  return 0;
}
