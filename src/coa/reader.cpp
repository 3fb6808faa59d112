/*
 * Takes one document from file to `ReadResult`. `read` hands the parser to `read_with`, which
 * extracts the text, repairs its encoding, parses the fields, scores them with `coa_confidence`
 * and last adds the link from a QR code. Recognition can leave links behind for a path, so a read
 * that returns has called either `qr_link` or `take_links` for it.
 */
#include "coa/reader.h"

#include "coa/error.h"
#include "coa/extract.h"
#include "coa/internal/read_with.h"
#include "coa/ocr.h"
#include "coa/parse.h"
#include "coa/score.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"

namespace kr::coa {

namespace {

constexpr double OCR_FACTOR = 0.85;
constexpr double COA_FROM = 0.5;
constexpr double GENERAL_LINK = 0.5;
constexpr double SPECIFIC_LINK = 0.95;
// Both floors lie above COA_FROM, so reaching either makes `is_coa` true whatever the wording
// scored.
constexpr double FLOOR_PURITY_AND = 0.8;
constexpr double FLOOR_ANY = 0.6;
constexpr size_t EXCERPT_CHARS = 2000;
constexpr size_t LINK_CHARS = 1000;

constexpr const char* SPECIFIC_EVIDENCE = "QR code printed on the COA";
constexpr const char* GENERAL_EVIDENCE = "QR code printed on the COA (the lab's general search page, not this result)";

FieldRecord parse_text(const std::string& text) { return parse(text); }

}  // namespace

// Members come out in the order they are assigned here; a missing note is written as null, not
// left out.
nlohmann::ordered_json ReadResult::to_json() const {
  nlohmann::ordered_json out;
  out["method"] = method;
  out["note"] = note ? nlohmann::ordered_json(*note) : nlohmann::ordered_json(nullptr);
  out["char_count"] = char_count;
  out["is_coa"] = is_coa;
  out["coa_score"] = coa_score;
  out["coa_hits"] = coa_hits;
  out["fields"] = fields.to_json();
  out["text_excerpt"] = text_excerpt;
  return out;
}

std::pair<double, std::vector<std::string>> coa_confidence(const std::string& text, const FieldRecord& fields) {
  double score = 0;
  std::vector<std::string> hits;
  if (!text.empty()) std::tie(score, hits) = looks_like_coa(text);
  const bool purity = fields.has("purity_pct");
  const bool content = fields.has("tested_mg");
  const bool lot = fields.has("cdmo_lot_number");
  if (purity && (content || lot)) {
    hits.emplace_back("extracted purity + content/lot");
    return {std::max(score, FLOOR_PURITY_AND), hits};
  }
  // The key alone counts, so a failed test supports the score as much as a passed one.
  bool tests = false;
  for (const auto& [key, entry] : fields)
    if (text::ends_with(key, "_value") || text::ends_with(key, "_result")) tests = true;
  // Unlike the floor above, this one adds no entry to the hits.
  if (purity || content || tests) return {std::max(score, FLOOR_ANY), hits};
  return {score, hits};
}

bool specific_link(const std::string& link) {
  // The generic URL syntax: scheme ":", then "//" authority, then the path,
  // query and fragment, whose digits alone name one result.
  std::string_view rest(link);
  static const re::Pattern scheme("[A-Za-z][A-Za-z0-9+.-]*:");
  if (auto m = scheme.match(rest)) rest.remove_prefix(m->end());
  if (rest.substr(0, 2) == "//") {
    // The search starts past the "//", or its first slash would be taken for the path and the
    // host's digits would count. With nothing after the host, no digits are left and the link is a
    // general one.
    const size_t end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  static const re::Pattern digit(R"(\d)");
  return digit.contains(rest);
}

namespace internal {

ReadResult read_with(const std::string& path, const std::string& mime, const Parser& parse) {
  Extracted got;
  try {
    got = extract_text(path, mime);
  } catch (const TooLarge& e) {
    // Not even rendered for its QR code: the helper would meet the same file.
    take_links(path);
    // Score, hits, fields and excerpt keep their empty defaults.
    ReadResult out;
    out.method = "none";
    out.note = e.what();
    out.too_large = true;
    return out;
  }
  // Every later step (the patterns, the character counts, the JSON) wants
  // valid UTF-8, whatever the extraction handed on.
  got.text = text::valid_utf8_or_replaced(got.text);
  FieldRecord fields = got.text.empty() ? FieldRecord{} : parse(got.text);
  // Recognised text is less certain, so a field at 0.8 drops to 0.68. This comes before the QR
  // link is stored, which therefore keeps its own confidence.
  if (got.method == "ocr")
    for (auto& [key, entry] : fields) entry.confidence = num::round(entry.confidence * OCR_FACTOR, 2);
  auto [score, hits] = coa_confidence(got.text, fields);

  std::optional<std::string> link;
  // A picture or a PDF gets its QR look even when no text came out of it.
  if (!got.text.empty() || text::starts_with(mime, "image/") || text::ends_with(text::lower(path), ".pdf")) {
    link = qr_link(path);
  } else {
    // No QR look: links a recognition run of this document left behind
    // would otherwise wait for a later look and be taken as fresh.
    take_links(path);
  }
  if (link && !link->empty()) {
    // Judged on the whole link, before it is cut to LINK_CHARS.
    const bool specific = specific_link(*link);
    fields.set("verify_url", FieldEntry{text::cut(*link, LINK_CHARS), specific ? SPECIFIC_LINK : GENERAL_LINK,
                                        specific ? SPECIFIC_EVIDENCE : GENERAL_EVIDENCE});
  }

  ReadResult out;
  out.method = got.method;
  out.note = got.note;
  out.char_count = static_cast<long long>(text::length(got.text));
  // The unrounded score decides: 0.496 is shown as 0.5 but does not count as a certificate.
  out.is_coa = score >= COA_FROM;
  out.coa_score = num::round(score, 2);
  out.coa_hits = std::move(hits);
  out.fields = std::move(fields);
  out.text_excerpt = text::cut(got.text, EXCERPT_CHARS);
  return out;
}

}  // namespace internal

ReadResult read(const std::string& path, const std::string& mime) {
  return internal::read_with(path, mime, parse_text);
}

}  // namespace kr::coa
