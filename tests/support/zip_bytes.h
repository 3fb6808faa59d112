// Reading a zip held in memory back with libzip (link PkgConfig::LIBZIP):
// every entry's name, bytes and UTF-8 flag, in archive order.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kr::testing {

// One archive member after unpacking: data holds the uncompressed bytes, and deflated tells
// whether the archive stored them compressed.
struct UnzippedEntry {
  std::string name;
  std::string data;
  bool deflated = false;
};

inline std::vector<UnzippedEntry> unzip_bytes(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must stay
  // unchanged until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) throw std::runtime_error("libzip can't take the buffer");
  // An opened archive takes over src, while a failed open leaves it with the caller, hence the
  // zip_source_free below. ZIP_CHECKCONS makes inconsistent headers an error.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    zip_source_free(src);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("libzip can't open the zip: " + why);
  }
  std::vector<UnzippedEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    UnzippedEntry e;
    e.name = st.name;
    e.deflated = st.comp_method == ZIP_CM_DEFLATE;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) throw std::runtime_error("libzip can't read " + e.name);
    e.data.resize(st.size);
    // An empty entry skips the read, so n is 0 and matches its size below.
    const zip_int64_t n = st.size ? zip_fread(f, e.data.data(), st.size) : 0;
    zip_fclose(f);
    if (n != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("short read of " + e.name);
    out.push_back(std::move(e));
  }
  zip_close(z);
  zip_error_fini(&error);
  return out;
}

inline std::vector<std::string> names_of(const std::vector<UnzippedEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Returns a reference into entries, so the vector must outlive it; the first of several equal
// names wins.
inline const UnzippedEntry& entry(const std::vector<UnzippedEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return e;
  throw std::runtime_error("no entry " + name);
}

}  // namespace kr::testing
