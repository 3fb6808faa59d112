// A lot's certificates: whose certificates stand for a lot, the verify link
// each lot may show to whom, which lots' COA summaries should not go out
// unchecked, the roll-up of lab reports into the summary, and the release
// from Quarantine once the summary is complete and clean.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "calc/base/base.h"
#include "calc/stock/lot_vocab.h"

namespace kr::calc {

// The lot whose certificates stand for `lot_id`: its batch when it was
// split from one, else the lot itself (also when no such lot exists).
std::string coa_lot(db::Connection& conn, const std::string& lot_id);

// Lot id -> verify link of its COA (a link typed on the COA summary wins
// over the link of the newest fetched document). `published_only`: only
// lots with a published COA or retest, and never a link of an unpublished
// document or of a report read from one (what customers may see).
// `skip_unpublished`: every lot, but never such a hidden link (packing
// slips). Neither: every link. A split lot gets its batch's link under its
// own id; batches are resolved once, so a corrupted chain of parent links
// can never loop. Lots without a link are absent. Empty ids are ignored.
std::map<std::string, std::string> coa_verify_links(db::Connection& conn, const std::vector<std::string>& lot_ids,
                                                    bool published_only = false, bool skip_unpublished = false);

// Lot id -> why its COA summary should not go out unchecked: "failed: " and
// the failed tests, else "query raised" or "unresolved". Ids are looked up
// as given (callers pass batches).
std::map<std::string, std::string> coa_trouble(db::Connection& conn, const std::vector<std::string>& lot_ids);

// Rebuilds the lot's COA summary (made "Clean" when missing) and its tested
// mass, purity and, while blank, lab lot number from its lab reports: each
// field takes the newest value any report gave, a retest always beating a
// first report. A replaced figure is noted in the summary's reconciliation
// log, one line per roll-up. Returns every field written (summary fields,
// then lot fields) with its value; empty, and nothing written, when the lot
// has no report. Writes inside the caller's transaction; never commits.
Map roll_up_coa(db::Connection& conn, const std::string& lot_id);

// Moves a lot in Quarantine to Available (tagged "released") when automatic
// release is on and its COA summary is Clean with every required test
// chosen as Pass or Not tested and none failed. Commits when it releases.
bool coa_release(db::Connection& conn, const std::string& lot_id);

}  // namespace kr::calc
