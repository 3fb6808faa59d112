/*
 * Resolves stored names to real paths inside a store, and deletes, verifies and measures what lies
 * there. path_of is the gate: delete_file and verify go through it before they touch a file, and
 * each turns its refusal into a plain result. store_size takes no stored name and walks the
 * folders itself.
 */
#include "files/access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/crypto.h"
#include "core/num.h"
#include "core/text.h"
#include "files/internal/disk.h"

namespace kr::files {

namespace {

const char* OUTSIDE = "That path is outside the document store.";

fs::path root_or_store(const fs::path& root) { return root.empty() ? roots()->store : root; }

// Any failure of stat counts as absent, not only a missing file.
bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path path_of(std::string_view stored_name, const fs::path& root) {
  // No real file name holds a NUL, and the system would cut the path there.
  if (stored_name.find('\0') != std::string_view::npos) throw UploadError(OUTSIDE);
  // Both sides are resolved before they are compared, or a root reached through a link would not
  // match the start of its own files' paths. An absolute stored name replaces the root in the
  // join, so it is the check below that refuses it.
  const fs::path real_root = internal::real(root_or_store(root));
  fs::path p = internal::real(real_root / fs::path(std::string(stored_name)));
  if (!internal::within(p, real_root)) throw UploadError(OUTSIDE);
  return p;
}

bool delete_file(std::string_view stored_name, const fs::path& root) {
  try {
    const fs::path p = path_of(stored_name, root);
    if (!present(p)) return false;
    // unlink, never rmdir: the root or a folder is not removed as a file.
    if (::unlink(p.c_str()) != 0) return false;
    // For "a/b.pdf" folder "a" is tried; a file directly in the root leaves `dir` equal to the
    // root, which stays. rmdir refuses a folder that still holds something, and its result doesn't
    // matter, as the file is already gone.
    const fs::path real_root = internal::real(root_or_store(root));
    const fs::path dir = p.parent_path();
    if (dir != real_root && internal::within(dir, real_root)) ::rmdir(dir.c_str());  // only when now empty
    return true;
  } catch (...) {
    return false;
  }
}

std::string verify(std::string_view stored_name, std::string_view expected, const fs::path& root) {
  fs::path p;
  try {
    p = path_of(stored_name, root);
  } catch (const UploadError&) {
    return "unreadable";
  }
  if (!present(p)) return "missing";
  return crypto::sha256_file_hex(p.string()) == expected ? "ok" : "altered";
}

StoreSize store_size(const fs::path& root_in, const std::vector<std::string>& skip) {
  const fs::path root = root_or_store(root_in);
  StoreSize total;
  // The flag is needed because `skip` applies only to direct children of the root.
  std::vector<std::pair<fs::path, bool>> folders{{root, true}};  // (folder, is the root)
  while (!folders.empty()) {
    auto [dir, top] = folders.back();
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& e = *it;
      const std::string name = e.path().filename().string();
      std::error_code kind_ec;
      // is_directory follows links, so a link to a folder enters this branch and is dropped there,
      // while a link to a file falls through and counts with its target's size.
      if (e.is_directory(kind_ec)) {
        // A link to a folder is neither walked nor counted.
        if (e.is_symlink(kind_ec)) continue;
        if (top && std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        folders.emplace_back(e.path(), false);
        continue;
      }
      if (name.ends_with(".part")) continue;
      struct stat st {};
      if (::stat(e.path().c_str(), &st) != 0) {
        throw fs::filesystem_error("cannot size the file", e.path(), std::error_code(errno, std::generic_category()));
      }
      total.files += 1;
      total.bytes += static_cast<int64_t>(st.st_size);
    }
  }
  return total;
}

std::string human_bytes(std::optional<double> count) {
  double value = count.value_or(0);
  static const char* units[] = {"B", "KB", "MB", "GB"};
  // 1536 is not below 1024, so it is divided once to 1.5 and labelled "1.5 KB". Plain bytes get no
  // decimals, and the stop at index 3 keeps larger sizes in GB.
  for (int i = 0;; ++i) {
    if (value < 1024 || i == 3) return num::fixed(value, i == 0 ? 0 : 1) + " " + units[i];
    value /= 1024;
  }
}

}  // namespace kr::files
