// The test signer for update documents (a build with KR_UPDATE_TEST_KEY
// verifies with its public half), and update packages put together with
// libzip in memory.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "updates/updates.h"

namespace kr::testing {

// The seed of the test signer: a key for tests only, never a release key.
inline std::string update_test_secret() {
  return *crypto::unhex("ac3a876f0ec000edc9688e972ba758c19679b64bae2a340b4ad226516ee957ca");
}

// A signed document's JSON text.
inline std::string signed_text(const updates::Json& payload, const std::string& secret = update_test_secret()) {
  return json::dumps(updates::sign(secret, payload));
}

// A zip of (name, bytes) entries, deflated, made in memory.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, bytes] : entries) {
    void* copy = std::malloc(bytes.size() ? bytes.size() : 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* s = zip_source_buffer(za, copy, bytes.size(), 1);
    zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(za);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// A manifest for `exe` with its size and SHA-256.
inline updates::Json manifest_for(const std::string& exe, const std::string& stamp,
                                  updates::Json notes = updates::Json::array()) {
  updates::Json m = updates::Json::object();
  m["kind"] = "package";
  m["stamp"] = stamp;
  m["exe_size"] = exe.size();
  m["exe_sha256"] = crypto::sha256_hex(exe);
  m["notes"] = std::move(notes);
  return m;
}

// A good package: the signed manifest and the program.
inline std::string package_of(const std::string& exe, const std::string& stamp,
                              updates::Json notes = updates::Json::array()) {
  return zip_of({{"manifest.json", signed_text(manifest_for(exe, stamp, std::move(notes)))},
                 {std::string(updates::EXE_NAME), exe}});
}

// A feed payload naming a package at `url`.
inline updates::Json feed_for(const std::string& stamp, const std::string& url = "", const std::string& package = "",
                              const std::string& expires = "") {
  updates::Json f = updates::Json::object();
  f["kind"] = "feed";
  f["stamp"] = stamp;
  if (!expires.empty()) f["expires"] = expires;
  f["url"] = url;
  f["size"] = package.size();
  f["sha256"] = crypto::sha256_hex(package);
  return f;
}

// A manifest.json of 1 GiB of zeros, deflated as it is made.
inline std::string manifest_bomb() {
  struct Zeros {
    uint64_t left = uint64_t(1) << 30;
  } zeros;
  auto fn = [](void* data, void* out, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
    auto* z = static_cast<Zeros*>(data);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min<zip_uint64_t>(len, z->left);
        std::memset(out, 0, n);
        z->left -= n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(out);
        zip_stat_init(st);
        return sizeof(*st);
      }
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_FREE, -1);
      default:
        return -1;
    }
  };
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buf);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  zip_source_t* src = zip_source_function(za, fn, &zeros);
  const zip_int64_t idx = zip_file_add(za, "manifest.json", src, 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  zip_close(za);
  zip_source_open(buf);
  zip_source_seek(buf, 0, SEEK_END);
  std::string out(static_cast<size_t>(zip_source_tell(buf)), '\0');
  zip_source_seek(buf, 0, SEEK_SET);
  zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

}  // namespace kr::testing
