// zelk-release: makes a release of a folder for zelk-server, and publishes it to an S3
// store when asked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_info.h"
#include "release_builder.h"
#include "release_link.h"
#include "release_publish.h"
#include "release_store.h"
#include "shown_text.h"
#include "store_layout.h"

static const char* USAGE =
    "usage: zelk-release [--title TEXT] [--quiet] [--link LINK] [--publish s3://BUCKET/PREFIX [store options]] FOLDER\n"
    "\n"
    "Makes a release of FOLDER for zelk-server: computes every file's identity with the\n"
    "launcher's own digest code and writes the manifest image to FOLDER/.zelk-manifest,\n"
    "with zelk.exe (which must be at the folder's top) as its first entry. Names that the\n"
    "client could not store, or that could leave the folder (links included), are refused.\n"
    "\n"
    "  --title TEXT   the manifest's title (default: the folder's name)\n"
    "  --quiet        no progress lines\n"
    "  --link LINK    then points the link LINK at FOLDER in one step, for a zelk-server whose\n"
    "                 --release names LINK (it takes the release on SIGHUP or with --watch)\n"
    "  --version      print the version and how the program was built\n"
    "  --help         show this text\n"
    "\n"
    "Publishing to an S3 store (the bucket must exist):\n"
    "  --publish s3://BUCKET/PREFIX\n"
    "                 then uploads the release under PREFIX: every file once under its\n"
    "                 identity (a file already there is not sent again), then the manifest,\n"
    "                 and last PREFIX/current, which names the manifest zelk-server serves\n"
    "  --s3-endpoint URL       the store, http[s]://HOST[:PORT] (default $ZELK_S3_ENDPOINT)\n"
    "  --s3-region NAME        its region (default $ZELK_S3_REGION, $AWS_REGION, us-east-1)\n"
    "  --s3-credentials FILE   a file with the lines 'access_key ID' and 'secret_key SECRET'\n"
    "                          (default $ZELK_S3_CREDENTIALS; else the keys are read from\n"
    "                          $ZELK_S3_ACCESS_KEY and $ZELK_S3_SECRET_KEY)\n"
    "  --part-mb N             files above N MiB go up in parts of N MiB (default 16, 5 to 1024)\n";

static void print_stored(void* self, const std::string& key, int64_t bytes) {
  if (self) fprintf((FILE*)self, "zelk-release: stored %s (%lld bytes)\n", key.c_str(), (long long)bytes);
}

int main(int argc, char** argv) {
  std::string folder, title, publish, link;
  S3Options s3;
  long part_mb = PUBLISH_PART_BYTES >> 20;
  bool quiet = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      fputs(USAGE, stdout);
      return 0;
    } else if (a == "--version") {
      printf("%s\n", build_info_line("zelk-release").c_str());
      return 0;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--title" && has_value) {
      title = argv[++i];
    } else if (a == "--link" && has_value) {
      link = argv[++i];
    } else if (a == "--publish" && has_value) {
      publish = argv[++i];
    } else if (a == "--s3-endpoint" && has_value) {
      s3.endpoint = argv[++i];
    } else if (a == "--s3-region" && has_value) {
      s3.region = argv[++i];
    } else if (a == "--s3-credentials" && has_value) {
      s3.credentials_file = argv[++i];
    } else if (a == "--part-mb" && has_value) {
      char* end = nullptr;
      part_mb = strtol(argv[++i], &end, 10);
      if (*end || part_mb < 5 || part_mb > 1024) {
        fprintf(stderr, "zelk-release: --part-mb takes 5 to 1024\n");
        return 2;
      }
    } else if (a.rfind("--", 0) == 0 || !folder.empty()) {
      fprintf(stderr, "zelk-release: unexpected argument '%s' (see --help)\n", shown_word(a).c_str());
      return 2;
    } else {
      folder = a;
    }
  }
  if (folder.empty()) {
    fprintf(stderr, "zelk-release: which folder? (see --help)\n");
    return 2;
  }
  // Everything about the store is checked before the folder is hashed.
  PublishOptions options;
  std::string error;
  if (!publish.empty()) {
    if (s3_location_parse(publish, &options.location, &error) != 0 ||
        s3_settings_resolve(s3, &options.settings, &error) != 0) {
      fprintf(stderr, "zelk-release: %s\n", shown_line(error).c_str());
      return 2;
    }
    options.part_bytes = (int64_t)part_mb << 20;
    options.progress = quiet ? nullptr : stderr;
    options.events = {print_stored, quiet ? nullptr : stderr};
  } else if (!s3.endpoint.empty() || !s3.region.empty() || !s3.credentials_file.empty()) {
    fprintf(stderr, "zelk-release: the store options need --publish (see --help)\n");
    return 2;
  }

  ReleaseSummary summary;
  if (release_build(folder, title, quiet ? nullptr : stderr, &summary, &error) != 0) {
    fprintf(stderr, "zelk-release: %s\n", shown_line(error).c_str());
    return 1;
  }
  printf("zelk-release: %d files, %lld bytes, manifest %d bytes, digest %s, in %s/%s\n",
         summary.files, (long long)summary.bytes, summary.image_size, hex_text(summary.digest, 16).c_str(),
         folder.c_str(), RELEASE_MANIFEST_NAME);
  if (!link.empty()) {
    if (release_point_link(link, folder, &error) != 0) {
      fprintf(stderr, "zelk-release: %s\n", shown_line(error).c_str());
      return 1;
    }
    printf("zelk-release: %s now names %s\n", link.c_str(), folder.c_str());
  }
  if (publish.empty()) return 0;

  PublishSummary published;
  if (release_publish(folder, options, &published, &error) != 0) {
    fprintf(stderr, "zelk-release: publishing to %s failed: %s\n", shown_word(publish).c_str(), shown_line(error).c_str());
    return 1;
  }
  printf("zelk-release: published to %s: %d files, %d sent (%lld bytes), %d already there; %s\n",
         s3_location_text(options.location).c_str(), published.files, published.sent,
         (long long)published.bytes_sent, published.present,
         published.moved_current ? "current now names this manifest" : "current named this manifest already");
  return 0;
}
