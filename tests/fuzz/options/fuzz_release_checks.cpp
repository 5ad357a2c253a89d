// The checks a release passes before it is served, from the input. Its first byte chooses:
//   bit 1 set: the rest is file names below a release folder, separated by NUL bytes, each
//              judged as zelk-release judges a file it finds;
//   bit 1 clear: the rest is a .zelk-manifest beside a launcher and one data file, loaded
//              as a start and --check load it, and every file it lists checked against its
//              identity; with bit 0 the image's leading digest is made right first, so that
//              the entries behind it are reached.
// A name the tool accepts is one the client accepts; a release that loads keeps the sizes
// and the image within the client's bounds.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "manifest_names.h"
#include "release_builder.h"
#include "release_store.h"
#include "release_verify.h"

namespace {

void judge_names(const uint8_t* data, size_t size) {
  std::string name;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && data[i] != 0) {
      name += (char)data[i];
      continue;
    }
    std::string stored;
    if (release_name_problem(name, &stored).empty() && manifest_name_problem(stored.c_str()) != nullptr) abort();
    name.clear();
  }
}

void load_manifest(const uint8_t* data, size_t size, bool fix_digest) {
  const FuzzFolder& folder = fuzz_folder();
  folder.empty();
  std::vector<uint8_t> image(data, data + size);
  if (fix_digest && image.size() >= 32) {
    unsigned int n = 0;
    EVP_Digest(image.data() + 32, image.size() - 32, image.data(), &n, EVP_md5(), nullptr);
  }
  const std::string film(300, 'f');
  if (!folder.write("zelk.exe", "MZ", 2) || !folder.write("data/a.bin", film.data(), film.size()) ||
      !folder.write(RELEASE_MANIFEST_NAME, image.data(), image.size()))
    abort();
  Release release;
  std::string error;
  if (release_load(&release, folder.path, &error) != 0) {
    if (error.empty()) abort();
    return;
  }
  if (release.image.size() > (size_t)MANIFEST_IMAGE_MAX) abort();
  for (const ReleaseEntry& e : release.entries) {
    if (e.size < 0 || e.size > MANIFEST_FILE_SIZE_MAX) abort();
  }
  std::vector<std::string> problems;
  if (release_verify_files(release, ReleaseVerifyProgress(), &problems) != 0 && problems.empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 2) judge_names(data + 1, size - 1);
  else load_manifest(data + 1, size - 1, data[0] & 1);
  return 0;
}
