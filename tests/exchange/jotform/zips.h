// Zip exports put together with libzip's writer, for the reader's tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/archive/zip_writer.h"

namespace kr::testing {

struct Member {
  std::string name;
  std::string data;
  bool encrypted = false;  // AES-256 with a password nobody gives
};

inline void write_zip(const std::filesystem::path& path, const std::vector<Member>& members) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("libzip can't create " + path.string());
  for (const auto& m : members) {
    zip_int64_t i;
    if (!m.name.empty() && m.name.back() == '/') {
      i = zip_dir_add(z, m.name.substr(0, m.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
      i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) throw std::runtime_error("libzip can't add " + m.name + ": " + zip_strerror(z));
    if (m.encrypted && zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error("libzip can't encrypt " + m.name);
  }
  if (zip_close(z) != 0) throw std::runtime_error("libzip can't write " + path.string());
}

// Many small members quickly (the program's own writer): for the member
// count limits, where libzip's writer would take seconds.
inline void write_many(const std::filesystem::path& path, const std::vector<Member>& members) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  if (fd < 0) throw std::runtime_error("can't create " + path.string());
  {
    archive::FdSink sink(fd);
    archive::ZipWriter zip(sink);
    for (const auto& m : members) zip.add_bytes(m.name, m.data, 0);
    zip.finish();
  }
  ::close(fd);
}

}  // namespace kr::testing
