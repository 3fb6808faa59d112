// The COA read: one certificate document, a PDF or a picture, read whole:
// its text, the fields the parser proposes from it, how sure we can be that
// it is a lab report at all, and the lab's verify link from a printed QR
// code. It proposes only; nothing is written anywhere.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coa/field_record.h"

namespace kr::coa {

// What one read gives; members in this order.
struct ReadResult {
  std::string method;               // "text", "ocr" or "none"
  std::optional<std::string> note;  // text extraction's note, when the text is poor or missing
  long long char_count = 0;         // characters of the extracted text
  bool is_coa = false;              // the unrounded score is at least 0.5
  double coa_score = 0;             // rounded to two decimals
  std::vector<std::string> coa_hits;
  FieldRecord fields;
  std::string text_excerpt;  // the first 2000 characters
  // The document was left unread, past one of the reading bounds
  // (pdf_text.h); `note` is the TooLarge message. Not in the JSON.
  bool too_large = false;

  nlohmann::ordered_json to_json() const;
};

// A field a certificate can fill: its key, label, the `lots` and `coa`
// columns it may fill (nullptr for none) and its kind ("number", "text",
// "date" or "result").
struct FieldSpec {
  const char* key;
  const char* label;
  const char* lots_column;
  const char* coa_column;
  const char* kind;
};

inline constexpr std::array<FieldSpec, 15> FIELD_MAP = {{
    {"purity_pct", "Peptide purity (%)", "purity_pct", "purity_pct", "number"},
    {"tested_mg", "Net peptide content", "tested_mg", nullptr, "number"},
    {"cdmo_lot_number", "Lab lot number", "cdmo_lot_number", nullptr, "text"},
    {"mfg_date", "Manufacture date", "mfg_date", nullptr, "date"},
    {"expiration_date", "Expiration date", "expiration_date", nullptr, "date"},
    {"coa_date", "COA / analysis date", nullptr, "coa_date", "date"},
    {"coa_number", "COA number", nullptr, "coa_file", "text"},
    {"reviewed_by", "Reviewed by (lab)", nullptr, "reviewed_by", "text"},
    {"endotoxin_value", "Endotoxin", nullptr, "endotoxin_value", "text"},
    {"endotoxin_result", "Endotoxin result", nullptr, "endotoxin_result", "result"},
    {"identity_result", "Identity result", nullptr, "identity_result", "result"},
    {"sterility_result", "Sterility result", nullptr, "sterility_result", "result"},
    {"heavy_metals_value", "Heavy metals", nullptr, "heavy_metals_value", "text"},
    {"heavy_metals_result", "Heavy metals result", nullptr, "heavy_metals_result", "result"},
    {"verify_url", "Lab verify link", nullptr, "verify_url", "text"},
}};

// Fields the parser proposes that no column takes: shown, never written.
inline constexpr std::array<const char*, 7> INFO_FIELDS = {
    "sample_name", "labeled_content_mg", "net_content_detail", "identity", "overall_result", "lab_name", "verify_key"};

// The certificate score (0 to 1) of a text and the fields read from it, and
// the names of the evidence: the wording score, raised to 0.8 when a purity
// and a content or lab lot number were read, or to 0.6 when a purity, a
// content or any test value or result was.
std::pair<double, std::vector<std::string>> coa_confidence(const std::string& text, const FieldRecord& fields);

// Whether a verify link points at one result: a decimal digit in its path,
// query or fragment (not its scheme or host).
bool specific_link(const std::string& link);

// Reads the document at `path` (`mime` as recorded, "" for none). A PDF
// past the reading bounds gives method "none", no fields, too_large and its
// message as the note, without a look for a QR code. Catches nothing else:
// an answer file for the recognition helper that can't be made throws
// coa::Error.
ReadResult read(const std::string& path, const std::string& mime);

}  // namespace kr::coa
