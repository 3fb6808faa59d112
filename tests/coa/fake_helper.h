// A shipped folder of the test's own for the recognition helper: a fake
// helper written as a shell script (or nothing at all), a private temporary
// folder for the answer files, and files the script leaves for the test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "coa/internal/ocr_settings.h"
#include "support/testing.h"

namespace kr::coatest {

namespace fs = std::filesystem;

class Shipped {
 public:
  // `body` runs under /bin/sh with the helper's arguments; $LAST is the
  // answer file, $DIR the test's folder. Every run adds a line to "runs"
  // and its arguments (one a line) to "args". No body: no helper at all.
  explicit Shipped(const std::string& body = "", bool present = true)
      : tmp_(dir_.path() / "tmp"), tmpdir_("TMPDIR", tmp_.string()) {
    fs::create_directories(tmp_);
    if (present) {
      const fs::path helper = dir_.path() / "OCR" / "Kestrum OCR";
      kr::testing::write_file(helper, "#!/bin/sh\nDIR='" + dir_.path().string() +
                                          "'\nfor a; do LAST=\"$a\"; done\necho run >> \"$DIR/runs\"\n"
                                          "printf '%s\\n' \"$@\" > \"$DIR/args\"\n" +
                                          body + "\n");
      ::chmod(helper.c_str(), 0755);
    }
    coa::internal::set_shipped_dir(dir_.path());
  }
  ~Shipped() { coa::internal::set_shipped_dir(std::nullopt); }

  fs::path operator/(const std::string& name) const { return dir_.path() / name; }
  // Writes `json` where a body can copy it from: cat "$DIR/answer" > "$LAST".
  void answer(const std::string& json) const { kr::testing::write_file(dir_.path() / "answer", json); }
  int runs() const {
    if (!fs::exists(dir_.path() / "runs")) return 0;
    const std::string s = kr::testing::read_file(dir_.path() / "runs");
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  std::string args() const { return kr::testing::read_file(dir_.path() / "args"); }
  // Answer files left in the private temporary folder.
  int answer_files_left() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp_))
      if (e.path().filename().string().starts_with("kr_ocr_")) ++n;
    return n;
  }
  const fs::path& tmp() const { return tmp_; }

 private:
  kr::testing::TempDir dir_;
  fs::path tmp_;
  kr::testing::EnvVar tmpdir_;
};

inline constexpr const char* COPY_ANSWER = "cat \"$DIR/answer\" > \"$LAST\"";

}  // namespace kr::coatest
