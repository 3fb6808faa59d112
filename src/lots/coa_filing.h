// kr::lots, filing COA documents on a lot that exists: a held certificate
// filed from the Add COA page, files uploaded onto the lot and a document
// fetched from a lab's link. Each stores a checked copy in the lot's folder
// of the document store with its coa_files row, keeps one document per
// lot for the same bytes (by SHA-256, whatever the names), and makes the
// lot's COA summary when it has none, so the COA library shows it. Nothing
// here reads a certificate into the lot: the caller fills the lot from it
// afterwards (coa_autofill) when its document type asks for that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coa/field_record.h"
#include "core/value.h"
#include "files/files.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The lot id as the lots table stores it, for an id as typed; none when no
// lot has it.
std::optional<std::string> stored_lot_id(db::Connection& conn, const std::string& typed);

// The products row of `sku`, or none.
std::optional<Map> product_row(db::Connection& conn, const std::string& sku);

// Every lot as lot_id, product_name and cdmo_lot_number (v_lot), by lot id:
// the Add COA page's choice of a lot other than its matches.
List coa_add_lots(db::Connection& conn);

// The document type a form posted: "COA" when empty, the text itself when
// it is one of vocab::COA_DOC_TYPES, else "Other".
std::string doc_type_of(const std::string& posted);
// Whether documents of this type are read into their lot (COA and Retest).
bool read_into_lot(const std::string& doc_type);

// What filing a held certificate on a lot came to.
struct HeldFiling {
  enum class Outcome { gone, no_lot, refused, already, filed };
  Outcome outcome = Outcome::gone;
  std::string lot_id;       // no_lot: none; else the lot as stored
  std::string filename;     // already: the existing row's file name; filed: the stored copy's
  std::string message;      // refused: the document store's refusal
  int64_t doc_id = 0;       // filed: the new coa_files row
  coa::FieldRecord fields;  // filed: what the held info's reading found
};

// Files the held certificate `held` on the lot `lot_choice` names (as
// typed): gone when the held file or its info is missing (nothing
// touched), no_lot for an empty choice or one no lot has, refused when the
// document store refuses the file again (the held COA stays). The same
// bytes already on the lot: the new copy goes unless it is that row's own
// file, the held COA is discarded, nothing is written. Otherwise the
// document row (stamped now, local time) and, when missing, the lot's
// "Clean" COA summary are committed, and only then is the held COA
// discarded.
HeldFiling file_held_coa(db::Connection& conn, const std::string& held, const std::string& lot_choice,
                         const std::string& doc_type, const std::string& uploaded_by);

// What an upload of several files onto a lot came to.
struct UploadedDocs {
  std::vector<std::string> stored;   // the stored copies' file names, in order
  std::vector<std::string> skipped;  // one message per file not stored, in order
  std::vector<int64_t> new_ids;      // the new coa_files rows, in order
};

// Stores each upload on the lot `lot_id` (as stored) in order: a file the
// document store refuses, or whose bytes a document of the lot already has
// (an earlier file of the same call included), is skipped with its
// message, named by the file name as posted. Makes the lot's "Clean" COA
// summary when it has none and something was stored. Commits.
UploadedDocs upload_documents(db::Connection& conn, const std::string& lot_id,
                              const std::vector<files::Upload>& uploads, const std::string& doc_type,
                              const std::string& uploaded_by, const std::string& notes);

// What fetching a document from a link onto a lot came to.
struct FetchedDoc {
  enum class Outcome { failed, already, stored };
  Outcome outcome = Outcome::failed;
  std::string message;   // failed: the fetch's or the document store's refusal
  std::string filename;  // already: the existing row's; stored: the new copy's
  int64_t doc_id = 0;    // already: the existing row; stored: the new one
};

// Fetches `url` under the network rules and stores the document on the lot
// `lot_id` (as stored) with the link it came from (its first
// SOURCE_URL_MAX characters). Lets go of the connection's shared read
// before the network is asked. The same bytes already on the lot write
// nothing. Commits what it writes.
FetchedDoc fetch_document(db::Connection& conn, const std::string& lot_id, const std::string& url,
                          const std::string& doc_type, const std::string& uploaded_by, const std::string& notes);

}  // namespace kr::lots
