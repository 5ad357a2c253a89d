// A release as the server holds it: the manifest image made by zelk-release, the entries
// read back from it, and (ReleaseFiles) the files themselves, whose content is checked
// against its identity before it is served and read from disk as it is sent.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The manifest image is stored in the release folder under this name; zelk-release never
// lists a file of that name.
constexpr const char* RELEASE_MANIFEST_NAME = ".zelk-manifest";
// What the client loads from resources.dat at most, so no image may be longer.
constexpr int MANIFEST_IMAGE_MAX = 4096;

struct ReleaseEntry {
  uint8_t identity[24];    // size (i64, little-endian) followed by the content digest
  int64_t size;
  std::string name;        // as stored: system code page, backslash separators
  std::string path;        // the file on this machine (UTF-8, '/' separators)
  std::string acp_path;    // the same in the system code page, for the platform's files
};

struct Release {
  std::string folder;
  std::vector<uint8_t> image;  // the manifest image, byte for byte as the client stores it
  uint8_t digest[16];          // its ManifestDigest (the first 16 bytes)
  std::vector<ReleaseEntry> entries;
};

// Parses a manifest image into entries (names only, no paths). Checks everything the
// client checks: the digest over bytes 32 on, terminated texts inside the image, a count of
// at least 1. 0 or -1 with a reason in `error`.
int manifest_image_parse(const uint8_t* image, int length, std::vector<ReleaseEntry>* entries,
                         std::string* error);

// Reads FOLDER/.zelk-manifest, parses it and checks that every listed file is there with
// the listed size (a release folder changed after zelk-release ran is refused). 0 or -1
// with a reason in `error`.
int release_load(Release* release, const std::string& folder, std::string* error);

// The entry with this identity, or nullptr.
const ReleaseEntry* release_find(const Release* release, const uint8_t identity[24]);

// A manifest name (backslash separators, system code page) as a relative path on this
// machine ('/' separators, UTF-8); empty when it cannot be converted.
std::string manifest_name_to_local(const std::string& name);

// What the file system says of a file; a change of either means its content may differ.
struct FileStamp {
  int64_t size = -1;  // -1: not there
  int64_t modified = 0;
  bool operator==(const FileStamp& o) const { return size == o.size && modified == o.modified; }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
FileStamp file_stamp(const std::string& path);

// What is known of a release file's content.
enum FileCheck {
  FILE_UNCHECKED = 0,  // not (or no longer) known to match: it must be checked first
  FILE_CHECKING = 1,   // a check is running
  FILE_GOOD = 2,       // it matched its identity, and has not changed on disk since
  FILE_BAD = 3,        // it did not match: it is not served until it changes again
};

struct ReleaseFiles;

// The files of `release`, with a block cache of `cache_bytes` (at least one block).
// `checker` starts a thread that checks every file in the background; without it checks
// run when release_want_file asks for them, on the caller's thread.
std::shared_ptr<ReleaseFiles> release_files_open(const Release& release, size_t cache_bytes,
                                                 bool checker);
// The same through a block cache that the files of several releases share (a server that
// holds two releases during a swap or a rollout spends no more memory on blocks than with
// one), made by release_block_cache; each holds a reference to it.
struct BlockCache;
std::shared_ptr<BlockCache> release_block_cache(size_t cache_bytes);
std::shared_ptr<ReleaseFiles> release_files_open_shared(const Release& release, std::shared_ptr<BlockCache> cache,
                                                        bool checker);
void release_files_close(ReleaseFiles* files);

// Where the bytes come from when they are not in a release folder (an S3 store's cache on
// local disk): `want` says whether entry `index` can be served now (FILE_CHECKING while it
// is being fetched or checked), `read` copies its bytes (0, or -1 when it can no longer be
// read; any thread may call it). `owner` keeps what `self` points at alive as long as the
// files are.
struct ReleaseSource {
  FileCheck (*want)(void* self, int index) = nullptr;
  int (*read)(void* self, int index, int64_t offset, int length, uint8_t* out) = nullptr;
  void* self = nullptr;
  std::shared_ptr<void> owner;
};
// The files of `release` read from `source` through the shared block cache `cache`; no
// checker thread (the source checks what it hands out).
std::shared_ptr<ReleaseFiles> release_files_open_source(const Release& release, std::shared_ptr<BlockCache> cache,
                                                        ReleaseSource source);
// Whether the files come from a source (they have no paths on this machine to look at).
bool release_files_from_source(const ReleaseFiles* files);

// The state of entry `index`; an unchecked file is checked at once when there is no
// checker thread (so one order of events holds in tests), else moved to the front of the
// checker's queue. A file found bad is looked at again once its size or time has changed.
FileCheck release_want_file(ReleaseFiles* files, int index);
FileCheck release_file_state(const ReleaseFiles* files, int index);

// Takes over what `held` (the release being served) knows of files that are the same in
// `fresh`: the same path and identity, found good and not changed on disk since. The files
// of `fresh` that are new or changed stay to be checked; their count is returned.
int release_files_adopt(ReleaseFiles* fresh, const ReleaseFiles* held);

// Whether every file of a release about to be taken on has been checked whole: 1 when all
// match their identity, 0 while checks are still running (each unchecked file is asked
// for, so the checker takes them first), -1 when one does not match or cannot be read,
// with the reason in `why`. Files found good are looked at again for a change of size or
// time on every call.
int release_files_verdict(ReleaseFiles* files, std::string* why);

// Copies `length` bytes at `offset` of entry `index` into `out`, through the cache. 0, or
// -1 when the file cannot be read or has changed on disk since it was checked (it is then
// unchecked again, and nothing of the new content is handed out). Any thread may call it.
int release_read(ReleaseFiles* files, int index, int64_t offset, int length, uint8_t* out);

// Lines for the log (checks done, files found changed), taken out oldest first.
std::vector<std::string> release_take_notes(ReleaseFiles* files);

// Bytes the cache holds now, and the most it may hold.
size_t release_cache_bytes(const ReleaseFiles* files);
size_t release_cache_limit(const ReleaseFiles* files);
// Checks of files against their identity finished so far.
uint64_t release_checks_done(const ReleaseFiles* files);
// Blocks read from disk so far.
uint64_t release_cache_fills(const ReleaseFiles* files);
