// Backup files for the restore-from-a-file tests: a full backup made by the
// program from a second business, and small zips of any shape built with
// libzip for what the program would never write.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backups/backups_support.h"
#include "backups/full_backup.h"
#include "db/db.h"
#include "exchange/archive/zip_writer.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::testing {

struct ZipPart {
  std::string name;
  std::string data{};
  uint32_t mode = 0100644;  // the Unix mode kept in the external attributes
};

// A zip of exactly these entries, names as given (a name ending "/" is a
// folder entry); file entries deflated.
inline void write_parts(const fs::path& path, const std::vector<ZipPart>& parts) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("libzip can't create " + path.string());
  for (const auto& p : parts) {
    zip_int64_t i;
    if (!p.name.empty() && p.name.back() == '/') {
      i = zip_dir_add(z, p.name.substr(0, p.name.size() - 1).c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(z, p.data.data(), p.data.size(), 0);
      i = zip_file_add(z, p.name.c_str(), src, ZIP_FL_ENC_RAW);
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) throw std::runtime_error("libzip can't add " + p.name + ": " + zip_strerror(z));
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, p.mode << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("libzip can't write " + path.string());
}

// The entries of a zip as (name, content), in its order.
inline std::vector<std::pair<std::string, std::string>> zip_contents(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) throw std::runtime_error("libzip can't open " + path.string());
  std::vector<std::pair<std::string, std::string>> out;
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    if (st.size > 0) {
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out.emplace_back(st.name, data);
  }
  zip_discard(z);
  return out;
}

// A full backup, written by the program, of a second business made in a
// data folder of its own: "Other Farm", two customers, an owner account, and a COA, a
// receipt, a packing photo and a logo. `more` adds to it before the zip is
// written. The test's own data folder is back in use afterwards.
inline void write_other_business(const fs::path& zip_path, bool sign_ins = true,
                                 const std::function<void(db::Connection&)>& more = {}) {
  DataDir other;
  {
    auto c = upgrade::init_db();
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('company_name', 'Other Farm <b>')");
    c->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Olga'), ('C-2', 'Otto')");
    c->execute("INSERT INTO users (username, password_hash, role) VALUES ('olga', 'x', 'owner')");
    if (more) more(*c);
    c->commit();
    c->close();
  }
  write_file(paths::coa_dir() / "LOT-9" / "coa.pdf", "their coa");
  write_file(paths::receipt_dir() / "2026" / "r.pdf", "their receipt");
  write_file(paths::photo_dir() / "p.jpg", "their photo");
  write_file(paths::branding_dir() / "logo.png", "their logo");
  const int fd = ::open(zip_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("can't write " + zip_path.string());
  {
    archive::FdSink sink(fd);
    backups::write_archive(sink, sign_ins);
  }
  ::close(fd);
}

}  // namespace kr::testing
