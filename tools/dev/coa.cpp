// kestrum-dev coa: COA reading checked from outside: the text clean-up, a
// PDF's own text, text extraction, the certificate score, the QR link and
// the whole read of one document.
#include <fstream>
#include <iostream>
#include <iterator>

#include "coa/clean.h"
#include "coa/extract.h"
#include "coa/ocr.h"
#include "coa/pdf_text.h"
#include "coa/reader.h"
#include "coa/score.h"
#include "core/json.h"
#include "dev.h"

namespace {

namespace coa = kr::coa;
using nlohmann::ordered_json;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print(const ordered_json& j) { std::cout << kr::json::dumps(j, {.ensure_ascii = false}) << "\n"; }

int verb_clean(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::string text = read_all(args[1]);
  print(ordered_json{{"clean_text", coa::clean_text(text)}, {"ocr_fix", coa::ocr_fix(text)}});
  return 0;
}

int verb_pdftext(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  auto [text, pages] = coa::pdf_text(args[1]);
  std::cout << text << "\n" << pages << "\n";
  return 0;
}

int verb_extract(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  auto got = coa::extract_text(args[1], args.size() == 3 ? args[2] : "");
  print(ordered_json{{"text", got.text},
                     {"method", got.method},
                     {"note", got.note ? ordered_json(*got.note) : ordered_json(nullptr)}});
  return 0;
}

int verb_score(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  auto [value, hits] = coa::looks_like_coa(read_all(args[1]));
  print(ordered_json{{"score", value}, {"hits", hits}});
  return 0;
}

int verb_qr(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  auto link = coa::qr_link(args[1]);
  print(ordered_json{{"link", link ? ordered_json(*link) : ordered_json(nullptr)}});
  return 0;
}

int verb_read(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  print(coa::read(args[1], args.size() == 3 ? args[2] : "").to_json());
  return 0;
}

}  // namespace

KR_DEV_COMMAND("coa", "clean FILE            the file's text after the clean-up and after the scan fixes", verb_clean,
               "clean");
KR_DEV_COMMAND("coa", "pdftext FILE          a PDF's own text, then the number of pages read", verb_pdftext, "pdftext");
KR_DEV_COMMAND("coa", "extract FILE [MIME]   the document's text, method and note", verb_extract, "extract");
KR_DEV_COMMAND("coa", "score FILE            the certificate wording score of a text file and its hits", verb_score,
               "score");
KR_DEV_COMMAND("coa", "qr FILE               the first link of a QR code on the document", verb_qr, "qr");
KR_DEV_COMMAND("coa", "read FILE [MIME]      the whole COA read of one document", verb_read, "read");
