// The test signer for update documents (a build with KR_UPDATE_TEST_KEY
// verifies with its public half), and update packages put together with
// libzip in memory.
#pragma once

#include <zip.h>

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

}  // namespace kr::testing
