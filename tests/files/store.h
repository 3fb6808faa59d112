// What the document store's tests share: a fresh data folder with fresh
// store roots in force, small real files of each kind, and a picture of a
// folder tree to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "files/files.h"
#include "support/images.h"
#include "support/testing.h"

namespace kr::files::test {

namespace fs = std::filesystem;

inline const std::string PDF = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
using namespace std::string_literals;
// Whole, sound images: a logo upload decodes PNG and JPEG files to the end.
inline const std::string PNG = kr::testing::make_png({2, 2, 8, 2, false, kr::testing::pattern(2, 2, 3)});
inline const std::string JPEG = kr::testing::make_jpeg(8, 8, 3, kr::testing::pattern(8, 8, 3));
inline const std::string GIF = "GIF89a gif body";
inline const std::string WEBP = "RIFF\x10\0\0\0WEBPVP8 webp body"s;

// A fresh data folder whose store roots are the ones in force.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roots = Roots::in_data_folder(dir.path() / "data");
    use.emplace(roots);
  }
  void TearDown() override { use.reset(); }

  kr::testing::TempDir dir;
  Roots roots;
  std::optional<UseRoots> use;
};

// An upload whose bytes must never be read.
inline Upload unread(std::optional<std::string> name) {
  return Upload{std::move(name), []() -> std::string {
                  ADD_FAILURE() << "the upload was read";
                  return "";
                }};
}

// Every entry under `root`: relative path -> content ("<dir>" for a
// folder, "-> target" for a link). Empty when `root` does not exist.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else
      out[rel] = kr::testing::read_file(it->path());
  }
  return out;
}

// The message of the UploadError `fn` throws, or "(no error)".
template <class Fn>
std::string refusal(Fn&& fn) {
  try {
    fn();
  } catch (const UploadError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace kr::files::test
