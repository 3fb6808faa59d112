// kr::lots, the reads behind the COA pages: the COA list, one lot's row for
// its edit form, the document library, one document, and the certificates
// whose lab link is still to be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The COA rows (v_coa), the unresolved queries first, then the raised ones,
// then the rest, each group by lot id; only those of status `flag` when it
// is not empty.
List coa_list_rows(db::Connection& conn, const std::string& flag);

// The lot's COA row for its edit form; for a lot without one, just its
// lot_id and net_content_mg (its tested mg); none when there is no such lot.
std::optional<Map> coa_edit_row(db::Connection& conn, const std::string& lot_id);

// Every lot as lot_id and product_name, by lot id: the form's lot picker.
List coa_lot_picks(db::Connection& conn);

// Every stored COA document with its lot's facts (v_coa_file), newest
// upload first, the higher id first at equal times.
List coa_document_rows(db::Connection& conn);

// Every lot as lot_id, sku and product_name, by SKU then lot id.
List coa_document_lots(db::Connection& conn);

// The coa_files row of the document, or none.
std::optional<Map> coa_document(db::Connection& conn, int64_t doc_id);

// A certificate file whose lab link is still to be read.
struct LinkTodo {
  std::string lot_id, stored_name, filename;
  bool operator==(const LinkTodo&) const = default;
};

// The COAs and retests of existing lots whose COA row has no lab link yet
// (only the published ones of a lot that has any), by lot, newest upload
// first. Reads only.
std::vector<LinkTodo> _links_missing(db::Connection& conn);

// How many distinct lots _links_missing lists.
int64_t links_missing_lots(db::Connection& conn);

// The edit log's label of each logged COA column, in the order entries are
// written.
const std::vector<std::pair<std::string, std::string>>& _COA_LABELS();

// The edit-log line of one save of a lot's COA row, or "" when nothing
// logged changed: "Edited <today>[ by <user>]: " then "Label old → new"
// entries (numbers in %g, "blank" for nothing), the net content last, and
// "edit log replaced" when the form sent a log other than the stored one.
// `before` is the stored v_coa row, `data` the cleaned values about to be
// written, `form` the fields as posted.
std::string _coa_changes(const Map& before, const Map& data, const Map& form, const access::Viewer& by);

// The outcome of saving the COA form.
struct CoaSave {
  enum class Outcome { saved, no_lot, unknown_lot, bad_link, bad_net };
  Outcome outcome = Outcome::saved;
  std::string lot_id;     // as the lot is stored, or as posted when there is none
  bool released = false;  // the save let the lot out of quarantine
};

// Saves the COA form `form` (the fields as posted; a field not sent is left
// alone, a field sent empty clears its column) for the lot it names, with
// the lot's net content (net_content_mg). Refused, with nothing written:
// no lot, a lot that doesn't exist, a verify link that is not a web
// address, a net content that is not a weight. A row's first save makes it
// with no log line (its status "Clean" unless the form says otherwise);
// later saves keep a status the form doesn't send and append the edit-log
// line of _coa_changes. Commits, then releases a quarantined lot whose COA
// is now complete and clean (rebuilding the movement log). A value its
// column refuses raises db::BadValue before the commit.
CoaSave save_coa(db::Connection& conn, const Map& form, const access::Viewer& by);

// Stores the lab link read from the QR code of `filename` as the lot's
// verify link, with its log line, unless the lot got a link in the meantime
// (saved on the COA list, or filled from a certificate, while the code was
// being read): that is looked at again inside the write's own transaction,
// and then nothing is written. `conn` has no transaction open. Commits.
// True when the link was stored.
bool _store_scanned_link(db::Connection& conn, const std::string& lot_id, const std::string& link,
                         const std::string& filename);

}  // namespace kr::lots
