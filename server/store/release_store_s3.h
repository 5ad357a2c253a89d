// A release served from an S3 store: the store's release (taken from the cache that follows
// its `current`) as the Release the roles know, and its files as ReleaseFiles read from the
// cache on local disk, so the update role serves it as it serves a release folder.
#pragma once
#include <memory>
#include <string>

#include "release_cache.h"
#include "release_store.h"

// The release `from` of the store at `where`: its image, digest and entries (named for the
// log as s3://BUCKET/PREFIX/NAME; there is no local path).
void release_from_store(const StoreRelease& from, const S3Location& where, Release* out);

// The files of `release` (made by release_from_store) read from `cache`, through the block
// cache `blocks` in memory (release_block_cache; the store's releases share one). A file the cache has not fetched yet is FILE_CHECKING
// (its fetch starts at the first want), one it cannot have now (refused, or its fetch
// failed and is not due again) FILE_BAD. The files keep the cache open.
std::shared_ptr<ReleaseFiles> release_files_open_store(const Release& release,
                                                       std::shared_ptr<ReleaseCache> cache,
                                                       std::shared_ptr<BlockCache> blocks);

// A cache opened with `options`, closed when the last holder lets it go. Null with the
// reason in `error`.
std::shared_ptr<ReleaseCache> release_cache_share(const ReleaseCacheOptions& options, std::string* error);
