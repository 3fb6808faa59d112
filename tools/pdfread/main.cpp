// kestrum-pdf-read: reads one PDF's own text for the COA reader, in a
// process of its own, and writes it into an answer file:
//
//   kestrum-pdf-read DOCUMENT ANSWER [--plain-pages N]
//
// The answer is one UTF-8 JSON object: {"text": ..., "pages": N} as
// coa::pdf_text gives them, or {"too_large": message} for a document past
// one of the reading bounds. With --plain-pages, {"pages_text": [...]}: the
// plain text of each of the first N pages (coa::plain_page_texts), or {}
// when the file can't be read. The program that starts it stops it past the
// memory bound or the time; the limits it sets itself below stop it as well
// when nothing is watching.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "coa/error.h"
#include "coa/internal/pdf_read.h"
#include "coa/pdf_text.h"

#if defined(__SANITIZE_ADDRESS__)
#define KR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_ASAN 1
#endif
#endif

namespace {

void limit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit l {
    soft, hard
  };
  setrlimit(resource, &l);
}

}  // namespace

int main(int argc, char** argv) {
  const bool plain = argc == 5 && std::string(argv[3]) == "--plain-pages";
  if (argc != 3 && !plain) {
    std::fprintf(stderr, "usage: kestrum-pdf-read DOCUMENT ANSWER [--plain-pages N]\n");
    return 2;
  }
  namespace coa = kr::coa;
#ifndef KR_ASAN
  // Address space, not resident memory: libraries and reserved arenas count
  // too, so twice the resident bound. (The address sanitizer reserves
  // terabytes up front; there only the watching program bounds memory.)
  limit(RLIMIT_AS, 2 * coa::READ_MEMORY, 2 * coa::READ_MEMORY);
#endif
  limit(RLIMIT_CPU, coa::READ_SECONDS + 2, coa::READ_SECONDS + 3);

  nlohmann::json out;
  try {
    if (plain) {
      out = nlohmann::json::object();
      if (auto pages = coa::internal::read_plain_pages_here(argv[1], std::atoi(argv[4]))) out["pages_text"] = *pages;
    } else {
      auto [text, pages] = coa::internal::read_text_here(
          argv[1], std::chrono::steady_clock::now() + std::chrono::seconds(coa::READ_SECONDS));
      out = {{"text", text}, {"pages", pages}};
    }
  } catch (const coa::TooLarge& e) {
    out = {{"too_large", e.what()}};
  } catch (const std::bad_alloc&) {
    out = {{"too_large", coa::internal::memory_too_large()}};
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  file.close();
  return file ? 0 : 1;
}
