// The content check of a whole release, for zelk-server --check.
#include "release_verify.h"

#include <chrono>
#include <cstring>

#include "file_digest.h"

int release_verify_files(const Release& release, const ReleaseVerifyProgress& progress,
                         std::vector<std::string>* problems) {
  int64_t total = 0, done = 0;
  for (const ReleaseEntry& e : release.entries) total += e.size;
  bool large = total >= progress.large_bytes || (int)release.entries.size() >= progress.large_files;
  auto last_line = std::chrono::steady_clock::now();
  int result = 0;
  for (size_t k = 0; k < release.entries.size(); k++) {
    const ReleaseEntry& e = release.entries[k];
    uint8_t identity[IDENTITY_SIZE];
    if (file_identity_paced(e.acp_path.c_str(), identity, 0) != 0) {
      problems->push_back(e.path + " cannot be read");
      result = -1;
    } else if (memcmp(identity, e.identity, IDENTITY_SIZE) != 0) {
      problems->push_back(e.path + " does not match its identity (changed since zelk-release ran)");
      result = -1;
    }
    done += e.size;
    auto now = std::chrono::steady_clock::now();
    // A line every half second is enough to show it is moving without flooding a journal.
    bool last = k + 1 == release.entries.size();
    if (progress.out && large && (now - last_line > std::chrono::milliseconds(500) || last)) {
      last_line = now;
      fprintf(progress.out, "zelk-server: checked %llu/%llu files, %lld/%lld MiB\n",
              (unsigned long long)(k + 1), (unsigned long long)release.entries.size(),
              (long long)(done >> 20), (long long)(total >> 20));
      fflush(progress.out);
    }
  }
  return result;
}
