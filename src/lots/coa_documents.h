// kr::lots, what is done to a stored COA document once it is filed: its
// file checked against the fingerprint taken when it was stored, the
// document removed, shared with customers or not, every certificate of a
// lot shared at once; and the lot's COA flag set by hand.
//
// Each takes the document's whole coa_files row as read on the same
// connection, gives back what to tell the person (lots::CoaNote) and
// commits its own writes at most once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "lots/autofill.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// Re-hashes the document's stored file. "ok": the same file; "missing":
// gone, with where a copy may be found; "altered": changed; a row without a
// recorded fingerprint (none or empty) whose file is there can't be checked
// and says so as a warning; a stored name that leads out of the store
// "could not be read". Writes nothing. An error reading the file reaches
// the caller.
CoaNote verify_document(const Map& row);

// Deletes the document: its lab reports lose their link to it (and keep
// their values), the row goes, and that is committed; only then is its
// stored file removed, and the lot folder it leaves empty, when no row
// names that file any more. A file that can't be removed is written to the
// log as a warning and the deletion stands. The message says what was
// removed.
CoaNote delete_document(db::Connection& conn, const Map& row);

// Publishes (`on`) or unpublishes the document. Refused with nothing
// written: publishing a type customers can't be sent, or a document that
// reads another lot's number unless `confirm_lot`; a confirmed publish
// clears that number for good. `refused` tells the caller apart.
struct PublishNote {
  CoaNote note;
  bool refused = false;
};
PublishNote publish_document(db::Connection& conn, const Map& row, bool on, bool confirm_lot);

// Publishes every unpublished COA and retest of the lot that reads no other
// lot's number, in one statement, and counts the unpublished ones (of any
// type) passed over for reading another lot's number. The lot is not looked
// up: an id naming none publishes nothing. The published count's message,
// then the passed-over warning when there are any.
std::vector<CoaNote> publish_lot(db::Connection& conn, const std::string& lot_id);

// Sets the lot's COA flag by hand.
struct FlagSet {
  enum class Outcome { flagged, bad_status, no_lot };
  Outcome outcome = Outcome::flagged;
  CoaNote note;  // flagged only
};
// `status` must be exactly one of vocab::COA_FLAG_STATUSES and `lot_id` a
// lot that exists (looked up as typed), else nothing is written. The log
// text (trimmed, empty for none) replaces the stored log; none keeps it. A
// lot without a COA row gets one holding the id from the address, the flag
// and the log. Commits.
FlagSet set_coa_flag(db::Connection& conn, const std::string& lot_id, const std::string& status,
                     const std::string& reconciliation_log);

}  // namespace kr::lots
