// Reading a written zip back with libzip, and asking `unzip -t` about it.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kr::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  uint64_t size = 0;
  time_t mtime = 0;
  uint32_t attributes = 0;
};

// Every entry in order; with `contents` false only names, sizes and times.
inline std::vector<ZipEntry> read_zip(const std::filesystem::path& path, bool contents = true) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) throw std::runtime_error("libzip can't open " + path.string() + ": error " + std::to_string(err));
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e;
    e.name = st.name;
    e.size = st.size;
    e.mtime = st.mtime;
    zip_uint8_t os = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &e.attributes);
    if (contents) {
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      if (!f) throw std::runtime_error("libzip can't read " + e.name);
      e.data.resize(st.size);
      zip_int64_t n = st.size ? zip_fread(f, e.data.data(), st.size) : 0;
      zip_fclose(f);
      if (n != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("short read of " + e.name);
    }
    out.push_back(std::move(e));
  }
  zip_close(z);
  return out;
}

// Whether Info-ZIP's unzip checks every entry's CRC as good.
inline bool unzip_accepts(const std::filesystem::path& path) {
  const std::string cmd = "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kr::testing
