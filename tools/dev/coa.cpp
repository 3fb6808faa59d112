// kestrum-dev coa: COA reading checked from outside: the text clean-up, a
// PDF's own text, text extraction, the certificate score, the QR link and
// the whole read of one document.
#include <fstream>
#include <iostream>
#include <iterator>

#include "coa/clean.h"
#include "coa/extract.h"
#include "coa/lot_match.h"
#include "coa/ocr.h"
#include "coa/parse.h"
#include "coa/pdf_text.h"
#include "coa/problems.h"
#include "coa/purity.h"
#include "coa/reader.h"
#include "coa/score.h"
#include "coa/test_results.h"
#include "coa/values.h"
#include "core/json.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "dev.h"

namespace coa_verbs {

namespace {

namespace coa = kr::coa;
using nlohmann::ordered_json;

// Opens the file in binary mode, so line ends and odd bytes reach the readers as they are on disk.
// A file that can't be opened throws, while an empty one gives an empty text.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print(const ordered_json& j) { std::cout << kr::json::dumps(j, {.ensure_ascii = false}) << "\n"; }

// args[0] is the verb itself, so a size of 2 means exactly one argument. Returning 2 marks a wrong
// call here and in the verbs below.
int verb_clean(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // Both passes get the same raw text. This verb doesn't feed the result of clean_text() into
  // ocr_fix(), so the two outputs can be compared side by side.
  const std::string text = read_all(args[1]);
  print(ordered_json{{"clean_text", coa::clean_text(text)}, {"ocr_fix", coa::ocr_fix(text)}});
  return 0;
}

int verb_pdftext(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // Takes the path and not the contents. The output is plain text and may hold many lines, so the
  // page count is the last line and not the second.
  auto [text, pages] = coa::pdf_text(args[1]);
  std::cout << text << "\n" << pages << "\n";
  return 0;
}

int verb_extract(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  // Without a MIME argument an empty type is passed on. The note prints as null when there is
  // none, so the key is present in either case.
  auto got = coa::extract_text(args[1], args.size() == 3 ? args[2] : "");
  print(ordered_json{{"text", got.text},
                     {"method", got.method},
                     {"note", got.note ? ordered_json(*got.note) : ordered_json(nullptr)}});
  return 0;
}

int verb_score(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // Scores the file's contents as text and extracts nothing first. For a PDF or an image, the text
  // has to come from the extract verb beforehand.
  auto [value, hits] = coa::looks_like_coa(read_all(args[1]));
  print(ordered_json{{"score", value}, {"hits", hits}});
  return 0;
}

int verb_qr(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // A document without a link prints {"link": null} and still exits 0, because finding nothing is
  // a result and not an error.
  auto link = coa::qr_link(args[1]);
  print(ordered_json{{"link", link ? ordered_json(*link) : ordered_json(nullptr)}});
  return 0;
}

int verb_read(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  print(coa::read(args[1], args.size() == 3 ? args[2] : "").to_json());
  return 0;
}

// Both outcomes have the same two keys, so a caller can read "value" without first checking that
// it exists.
ordered_json found(const std::optional<coa::Found>& f) {
  if (!f) return ordered_json{{"value", nullptr}, {"evidence", nullptr}};
  return ordered_json{{"value", f->value}, {"evidence", f->evidence}};
}

template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

int verb_date(const std::vector<std::string>& args) {
  ordered_json out = ordered_json::array();
  // Each argument adds one entry, null included, so the third result belongs to the third text
  // even when the first two couldn't be read.
  for (size_t i = 1; i < args.size(); ++i) out.push_back(or_null(coa::iso_date(args[i])));
  print(out);
  return 0;
}

int verb_avg(const std::vector<std::string>& args) {
  // The numbers are passed on as text, without parsing them here. begin() + 1 skips the verb, and
  // a call with no numbers hands avg() an empty list.
  print(or_null(coa::avg(std::vector<std::string>(args.begin() + 1, args.end()))));
  return 0;
}

int verb_cells(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  ordered_json out = ordered_json::array();
  for (const auto& line : kr::text::split(read_all(args[1]), "\n")) out.push_back(coa::cells(line));
  print(out);
  return 0;
}

int verb_cell_value(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  print(found(coa::cell_value(read_all(args[1]), args[2])));
  return 0;
}

int verb_two_line(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  print(found(coa::two_line_cell(read_all(args[1]), args[2], args[3])));
  return 0;
}

// FLAGS: any of "i" (case-insensitive) and "m" (multi-line), or "-" for none.
int verb_search(const std::vector<std::string>& args) {
  // Five is the verb, FILE, GROUP and FLAGS plus at least one pattern.
  if (args.size() < 5) return 2;
  auto group = kr::num::parse_int(args[2]);
  // Group 0 is the whole match, so it is allowed. A negative number must be turned away before the
  // cast to size_t below, where -1 would become a huge group number.
  if (!group || *group < 0) return 2;
  unsigned flags = kr::re::NONE;
  // Letters add up: "im" sets both flags and "-" sets none. A letter outside these ends the call
  // with 2, so a mistyped flag can't quietly change the search.
  for (char c : args[3]) {
    if (c == 'i')
      flags |= kr::re::IGNORECASE;
    else if (c == 'm')
      flags |= kr::re::MULTILINE;
    else if (c != '-')
      return 2;
  }
  // The patterns start at index 4 and are passed in the order given, which decides the answer when
  // more than one would match.
  print(found(coa::search(read_all(args[1]), std::vector<std::string>(args.begin() + 4, args.end()),
                          static_cast<size_t>(*group), flags)));
  return 0;
}

int verb_purity(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  auto p = coa::extract_purity(read_all(args[1]));
  if (!p)
    print(ordered_json{{"value", nullptr}, {"confidence", nullptr}, {"evidence", nullptr}});
  else
    print(ordered_json{{"value", p->value}, {"confidence", p->confidence}, {"evidence", p->evidence}});
  return 0;
}

int verb_tests(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // extract_tests() adds to the record it is given. Starting from an empty one means that the
  // output holds just what this call proposed.
  coa::FieldRecord record;
  coa::extract_tests(read_all(args[1]), record);
  print(record.to_json());
  return 0;
}

// A field record from a JSON file: {"key": {"value": ..., "confidence": ...,
// "evidence": ...}, ...} or {"key": value, ...}, in the file's key order.
coa::FieldRecord record_from(const std::string& path) {
  // Contents that don't parse and JSON that isn't an object, such as a list, both throw here with
  // the path in the message.
  auto j = kr::json::loads(read_all(path));
  if (!j || !j->is_object()) throw std::runtime_error(path + " holds no JSON object");
  coa::FieldRecord record;
  for (const auto& [key, item] : j->items()) {
    // An entry may be an object with its value inside or the bare value. {"batch": "LAB-77"} and
    // {"batch": {"value": "LAB-77"}} store the same text.
    const ordered_json& v = item.is_object() ? item["value"] : item;
    // Text stays text and a number becomes a double, so 10 is stored as 10.0. Null, true, false
    // and lists are skipped, which leaves the key out of the record altogether.
    coa::FieldEntry e;
    if (v.is_string())
      e.value = v.get<std::string>();
    else if (v.is_number())
      e.value = v.get<double>();
    else
      continue;
    if (item.is_object()) {
      // An object that lacks these keys gets confidence 0 and empty evidence. A bare value keeps
      // whatever a new FieldEntry starts with.
      e.confidence = item.value("confidence", 0.0);
      e.evidence = item.value("evidence", "");
    }
    record.set(key, std::move(e));
  }
  return record;
}

int verb_problems(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  // Left out, the labeled amount stays missing and the problems are worked out without it. Given
  // but unreadable, it ends the call before the fields file is opened.
  std::optional<double> labeled;
  if (args.size() == 3) {
    labeled = kr::num::parse_number(args[2]);
    if (!labeled) return 2;
  }
  ordered_json out = ordered_json::array();
  for (const auto& p : coa::problems(record_from(args[1]), labeled))
    out.push_back(ordered_json{{"level", p.level}, {"field", p.field}, {"text", p.text}});
  print(out);
  return 0;
}

int verb_same_lot(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  // Beside the verdict it prints both numbers in their two normalized forms, so that a surprising
  // yes or no can be traced to the form that caused it.
  print(ordered_json{{"same", coa::same_lot(args[1], args[2])},
                     {"norm", {coa::norm(args[1]), coa::norm(args[2])}},
                     {"scan", {coa::norm_scan(args[1]), coa::norm_scan(args[2])}}});
  return 0;
}

int verb_suggest(const std::vector<std::string>& args) {
  if (args.size() != 3 && args.size() != 4) return 2;
  auto conn = kr::db::connect(args[1]);
  ordered_json out = ordered_json::array();
  for (const auto& m : coa::suggest_lots(*conn, record_from(args[2]), args.size() == 4 ? args[3] : "")) {
    // The lot goes out as JSON text and is parsed again because the output is built from
    // ordered_json, a different type from kr::Value.
    ordered_json lot = kr::json::loads(kr::json::dumps(kr::Value(m.lot))).value();
    out.push_back(ordered_json{{"score", m.score}, {"lot", lot}, {"why", m.why}});
  }
  print(out);
  return 0;
}

// A text file as the parser takes it: bytes that are not UTF-8 become U+FFFD.
std::string text_file(const std::string& path) { return kr::text::valid_utf8_or_replaced(read_all(path)); }

// FILE [--no-extractors]: the extractors of purity and tests can be turned off.
int verb_parse(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  // After this check a third argument can only be the flag, so the argument count alone selects
  // the parser's services below.
  if (args.size() == 3 && args[2] != "--no-extractors") return 2;
  const std::string text = text_file(args[1]);
  print(args.size() == 3 ? coa::parse(text, coa::ParseServices::none()).to_json() : coa::parse(text).to_json());
  return 0;
}

int verb_preclean(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // No newline is added, so the output can be compared byte for byte with an expected text.
  std::cout << coa::preclean(text_file(args[1]));
  return 0;
}

int verb_short_lines(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  size_t n = coa::LINE_MAX_CHARS;
  if (args.size() == 3) {
    auto given = kr::num::parse_int(args[2]);
    // A limit below 1 is refused: a line of zero characters can hold nothing, and a negative
    // number would turn into a huge limit in the cast to size_t.
    if (!given || *given < 1) return 2;
    n = static_cast<size_t>(*given);
  }
  std::cout << coa::short_lines(text_file(args[1]), n);
  return 0;
}

}  // namespace

// Each verb here has its own handler, which checks its own arguments, so adding one takes a
// function and one registration under "coa".
KR_DEV_COMMAND("coa", "parse FILE [--no-extractors]  the fields the parser proposes from a text file, as JSON",
               verb_parse, "parse");
KR_DEV_COMMAND("coa", "preclean FILE         the text after the number and bracket clean-up", verb_preclean,
               "preclean");
KR_DEV_COMMAND("coa", "short-lines FILE [N]  the text with lines over N (2000) characters broken", verb_short_lines,
               "short-lines");
KR_DEV_COMMAND("coa", "clean FILE            the file's text after the clean-up and after the scan fixes", verb_clean,
               "clean");
KR_DEV_COMMAND("coa", "pdftext FILE          a PDF's own text, then the number of pages read", verb_pdftext, "pdftext");
KR_DEV_COMMAND("coa", "extract FILE [MIME]   the document's text, method and note", verb_extract, "extract");
KR_DEV_COMMAND("coa", "score FILE            the certificate wording score of a text file and its hits", verb_score,
               "score");
KR_DEV_COMMAND("coa", "qr FILE               the first link of a QR code on the document", verb_qr, "qr");
KR_DEV_COMMAND("coa", "read FILE [MIME]      the whole COA read of one document", verb_read, "read");
KR_DEV_COMMAND("coa", "date TEXT...          each printed date as an ISO date, or null", verb_date, "date");
KR_DEV_COMMAND("coa", "avg NUMBER...         the mean rounded to three decimals", verb_avg, "avg");
KR_DEV_COMMAND("coa", "cells FILE            each line of the file cut into table cells", verb_cells, "cells");
KR_DEV_COMMAND("coa", "cell-value FILE LABEL the value beside or below a label cell", verb_cell_value, "cell-value");
KR_DEV_COMMAND("coa", "two-line FILE TOP BOTTOM  the value of a label split over two lines", verb_two_line, "two-line");
KR_DEV_COMMAND("coa", "search FILE GROUP FLAGS PATTERN...  the first pattern that matches (FLAGS: i, m or -)",
               verb_search, "search");
KR_DEV_COMMAND("coa", "purity FILE           the purity read from a text file", verb_purity, "purity");
KR_DEV_COMMAND("coa", "tests FILE            the test amounts and verdicts proposed from a text file", verb_tests,
               "tests");
KR_DEV_COMMAND("coa", "problems FIELDS.json [LABELED_MG]  the problem flags of a field record", verb_problems,
               "problems");
KR_DEV_COMMAND("coa", "same-lot A B          whether two lot numbers name the same lot", verb_same_lot, "same-lot");
KR_DEV_COMMAND("coa", "suggest DB FIELDS.json [FILENAME]  the lots a certificate may belong to", verb_suggest,
               "suggest");

}  // namespace coa_verbs
