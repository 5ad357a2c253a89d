// Pointing the release link: a new link beside the old one, renamed over it (rename
// replaces a link in one step; the folder it named is never touched).
#include "release_link.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

int release_point_link(const std::string& link, const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::path target = fs::absolute(folder, ec);
  if (ec || !fs::is_directory(target, ec)) {
    *error = folder + " is not a folder";
    return -1;
  }
  fs::file_status status = fs::symlink_status(link, ec);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    *error = link + " is there and is not a link; move it away first (the server's --release names the link)";
    return -1;
  }
  fs::path fresh = link + ".new-" + std::to_string(getpid());
  fs::remove(fresh, ec);
  fs::create_symlink(target, fresh, ec);
  if (ec) {
    *error = "cannot make the link " + fresh.string() + ": " + ec.message();
    return -1;
  }
  fs::rename(fresh, link, ec);
  if (ec) {
    *error = "cannot move the link over " + link + ": " + ec.message();
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return -1;
  }
  return 0;
}
