// The COA reader's PDF text on any bytes, within the reading bounds: the
// helper process's work done here (the fuzzer's own memory limit stands for
// the helper's, and its clock is shorter than the fuzzer's time limit), then
// the field parser and the score on what it read. A
// certificate can come from anyone who may add one, so no file may crash
// it, hang it past its clock or make it keep more than its bounds allow.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "coa/error.h"
#include "coa/internal/pdf_read.h"
#include "coa/parse.h"
#include "coa/pdf_text.h"
#include "coa/reader.h"
#include "targets.h"

namespace kr::fuzz {

namespace {

// One scratch file for every input of the run, gone at the end.
struct Scratch {
  std::string path;
  Scratch() {
    path = (std::filesystem::temp_directory_path() / ("kestrum-fuzz-" + std::to_string(::getpid()) + ".pdf")).string();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

int pdf_text(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (FILE* f = std::fopen(scratch.path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    // The reading's clock, shorter than the fuzzer's own so that a file the
    // clock stops is a refusal here, not a hang.
    auto [text, pages] =
        coa::internal::read_text_here(scratch.path, std::chrono::steady_clock::now() + std::chrono::seconds(3));
    if (pages < 0 || pages > coa::MAX_TEXT_PAGES) __builtin_trap();
    if (!text.empty()) coa::coa_confidence(text, coa::parse(text));
  } catch (const coa::TooLarge&) {
  }
  return 0;
}

}  // namespace kr::fuzz
