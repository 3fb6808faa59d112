// kr::lots, the lab-link scan: the QR code of each certificate whose lot
// still has no lab link is read, and the first web address found is stored
// as the lot's link. Reading a QR code can take long (it may start the
// recognition helper), so the scan runs away from requests, on a connection
// of its own, and can be asked to stop between documents.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lots/coa_pages.h"

namespace kr::lots {

// What reads a document's QR link: coa::qr_link unless another is put in.
using LinkReader = std::function<std::optional<std::string>(const std::string& path, std::stop_token stop)>;
// What stores a link read for a lot: _store_scanned_link unless another is
// put in. True when the link was stored.
using LinkWriter = std::function<bool(db::Connection& conn, const std::string& lot_id, const std::string& link,
                                      const std::string& filename)>;

// Put in for the scans started from now on (an empty one puts the standard
// one back); each returns the one it replaces (empty for the standard one).
LinkReader use_link_reader(LinkReader reader);
LinkWriter use_link_writer(LinkWriter writer);

// What a scan tells as it goes, on its own thread.
struct LinkScanSteps {
  std::function<void()> done;                                                 // an entry handled
  std::function<void(const LinkTodo& entry, const std::string& link)> found;  // a lot's link stored
};

// Works through `todo` (as _links_missing lists it) on a new connection to
// the database file `db_path`: a lot already given a link by this scan has
// its older documents skipped; a document's link is its first QR link as
// db::web_link accepts it (a document the store refuses, that can't be read
// or that holds no web address gives none), stored by the writer, which
// commits each link at once. A stop asked through `stop` is looked at
// between entries, and also ends a QR read under way. Throws when the
// connection can't be opened or a write fails, after closing the
// connection; what was stored before stays stored.
void _scan_links(const std::filesystem::path& db_path, const std::vector<LinkTodo>& todo, std::stop_token stop,
                 const LinkScanSteps& steps = {});

}  // namespace kr::lots
