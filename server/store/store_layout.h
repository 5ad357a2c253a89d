// How a release is laid out in an S3 store, under the prefix of its s3:// address:
//
//   PREFIX/files/<48 hex digits>      a file's bytes, named by its identity (size and
//                                     content digest), so a file already there is never
//                                     sent again and an object never changes
//   PREFIX/manifests/<32 hex digits>  a manifest image, named by its ManifestDigest
//   PREFIX/current                    "<32 hex digits>\n": the manifest that is served
//
// A publisher writes files first, then the manifest, and moves `current` last, so a
// reader that follows `current` always finds every object it names.
#pragma once
#include <cstdint>
#include <string>

#include "file_digest.h"
#include "s3_settings.h"

std::string hex_text(const uint8_t* bytes, int n);
// 0 when `text` is exactly 2n hex digits (either case), with the bytes in `out`.
int hex_parse(const std::string& text, uint8_t* out, int n);

std::string store_file_key(const S3Location& where, const uint8_t identity[IDENTITY_SIZE]);
std::string store_manifest_key(const S3Location& where, const uint8_t digest[16]);
std::string store_current_key(const S3Location& where);

// The body of `current` for a manifest digest, and back: 0, or -1 for anything but 32 hex
// digits (blanks and line ends around them allowed).
std::string store_current_text(const uint8_t digest[16]);
int store_current_parse(const std::string& text, uint8_t digest[16]);
