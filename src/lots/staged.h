// kr::lots, the staged certificates: a certificate held before its lot
// exists. Holding it from a file or a link fetched under the network rules,
// reading it in the background (reading.h), what the new-lot form shows of
// it, and filing it with the lot once the lot is committed.
//
// The held COA info beside the held file is a JSON object with, in order:
// filename, source_url (null for an uploaded file), mime, reading (true
// until the reading's results are in), fields (the reading's COA field
// record when it judged the document a certificate, else {}) and note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "files/files.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The most characters of a fetched document's address kept as its source.
inline constexpr size_t SOURCE_URL_MAX = 1000;

// Holds `upload` (an upload without a file name is no file), else the
// document at `url` (surrounding blanks ignored), starts its reading, waits
// up to read_wait() for it, writes its info and returns its held name.
// When nothing can be held, throws LotError with the reason ("Choose the
// COA file, or paste its link." or "Couldn't use that COA: ..."); nothing
// is held then and no reading starts. A document the reading finds past
// its bounds (coa::TooLarge) is let go again, and its message thrown as a
// LotError.
std::string _stage_coa(const std::optional<files::Upload>& upload, const std::string& url);

// The held COA's info once its reading is in: `info` unchanged when it is
// none, empty or not reading; else waits up to read_wait() and, when the
// result is in, writes and returns the completed info. None while the
// reading still runs. A reading that found the document past its bounds
// lets the held file go and throws LotError with its message.
std::optional<Value> _finish_staged(const std::string& held, const Value& info);

// The view of the held certificate `held_name` for the new-lot form, with
// the product `sku` in mind: name, filename, source_url, fields, issues
// (the certificate's problems against the product's strength) and existing
// (the lots whose lab lot number is the same lot as the certificate's
// batch). None when no certificate is held under the name. Reads only.
std::optional<Map> _staged_view(db::Connection& conn, const std::string& held_name, const std::string& sku);

// What filing a held certificate came to.
struct FiledCoa {
  enum class Outcome { filed, gone, refused };
  Outcome outcome = Outcome::gone;
  std::string message;  // gone or refused: the operator's message
  // Filed: the stored file's name, its coa_files id, the certificate's
  // fields and the lot's labelled strength (for the problem note).
  std::string filename;
  int64_t doc_id = 0;
  Value fields;
  std::optional<double> strength;
};

// Files the held certificate with the new lot (already committed): stores
// it in the lot's folder with its coa_files row, makes the lot's COA
// summary, lets the held copy go and records the values read at
// COA_AUTOFILL_CONFIDENCE or more (and the lot's own purity). A held
// certificate that has gone, or that the document store refuses, writes
// nothing; the lot stays either way.
FiledCoa _file_staged_coa(db::Connection& conn, const std::string& lot_id, const std::string& held_name);

}  // namespace kr::lots
