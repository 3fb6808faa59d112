// kr::lots, filling a lot from a certificate just filed on it: only what the
// lot and its COA summary still lack, never a value under the confidence a
// fill needs, never the lot's status. A certificate that reads as another
// lot's is marked on its document row and fills nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/viewer.h"
#include "coa/field_record.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// A note for the person who filed the document: `text` is markup, with every
// value from the document already escaped, when `markup` is set; otherwise
// plain text to be escaped when shown. `category` is ok, warn or error.
struct CoaNote {
  std::string category;
  std::string text;
  bool markup = false;
  bool operator==(const CoaNote&) const = default;
};

// Fills lot `lot_id` from document `doc_id` (a COA or Retest just filed on
// it). `fields` is the reading when the caller has it; without it the
// stored file is read now, waiting up to the reader's usual wait, and a
// reading not finished by then gives the still-reading note and writes
// nothing. `review_link` is the document's review page, named in the notes.
// The fill goes through _write_coa_values (and so commits); a failed
// certificate or a retest also keeps its whole reading as the document's
// lab report and rolls the lot's reports up; a failed one raises a clean
// summary to "Query Raised". Returns the notes in the order they are to be
// shown, the problem note last. A value its column refuses raises
// db::BadValue.
std::vector<CoaNote> coa_autofill(db::Connection& conn, const std::string& lot_id, int64_t doc_id,
                                  const std::optional<coa::FieldRecord>& fields, const std::string& review_link,
                                  const access::Viewer& by = {});

// The one note on what a certificate's own results show to be wrong (red
// when a result failed, else amber), with the review link; none when all is
// well. Reads nothing from the database.
std::optional<CoaNote> coa_problem_flash(const coa::FieldRecord& fields, std::optional<double> labeled_mg,
                                         const std::string& review_link);

// A lot a certificate may belong to: the lot's full row, whether it carries
// the certificate's lab lot number, and why it was offered.
struct LotMatch {
  Map lot;
  bool same_batch = false;
  std::vector<std::string> why;
};

// The lots a certificate may be for, best first: the lots whose lab lot
// number is the certificate's (in lot id order), then the reader's
// suggestions scoring 0.5 or more that are not among them (lot ids that
// differ only in letter case count as one). Reads only.
std::vector<LotMatch> coa_lot_matches(db::Connection& conn, const coa::FieldRecord& fields,
                                      const std::string& filename);

}  // namespace kr::lots
