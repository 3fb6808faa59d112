// The update package: a zip held in memory with manifest.json (a signed
// document of kind "package") and the new program Kestrum.exe; and its
// download from the address the feed names.
#pragma once

#include <string>
#include <string_view>

#include "updates/updates.h"

namespace kr::updates {

// The manifest may be no larger than this, in the archive's directory and
// as it unpacks.
inline constexpr uint64_t MAX_MANIFEST = 1 << 20;

struct Package {
  Json manifest;    // with `version` added
  std::string exe;  // the program's bytes, every one checked against the manifest
};

// Opens and checks a package: the manifest first (bounded, whatever the
// directory says), its signature with `public_key` (the release key when
// empty), its kind and stamp, then the program entry's size in the
// directory before a byte of it is read, then its bytes and SHA-256.
// Throws UpdateError with the owner's message. Writes nothing.
Package read_package(std::string_view raw, std::string_view public_key = {});

// The package the feed payload `avail` names, fetched with MAX_PACKAGE as
// the limit and checked against the feed's size and SHA-256. Throws
// UpdateError. Writes nothing.
std::string download(const Json& avail);

}  // namespace kr::updates
