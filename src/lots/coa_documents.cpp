/*
 * Acts on COA documents a lot already has: checks a file, deletes a document, shares it or stops
 * sharing it, and sets the lot's COA flag. The functions for a single document work from the row
 * the caller hands in and don't read it again, so the values they test are those of that earlier
 * read. Each outcome goes back as a level (ok, warn or error) with a sentence for the person.
 * Deleting is the one action that spans database and disk, and there the order matters: the row is
 * committed away before the file is touched.
 */
#include "lots/coa_documents.h"

#include <algorithm>

#include "backups/backups.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"
#include "helpers/stored.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

// The match is letter for letter. publish_lot spells the same two types out in its SQL, so a type
// added here has to be added there as well.
bool shared_with_customers(const Value& doc_type) {
  const std::string t = doc_type.text_or_empty();
  return t == "COA" || t == "Retest";
}

}  // namespace

// files::verify does the comparing and answers with a word; the tests below turn each word into a
// message. The order counts for altered, which is tested twice: first together with an empty
// fingerprint, then alone.
CoaNote verify_document(const Map& row) {
  const std::string name = row.get("filename").text_or_empty();
  const std::string stored = row.get("stored_name").text_or_empty();
  const std::string expected = row.get("sha256").text_or_empty();
  const std::string answer = files::verify(stored, expected);
  if (answer == "ok") return {"ok", text::fill("{} is the same file that was uploaded.", {name})};
  if (answer == "missing")
    return {"error", text::fill("{} is on the list, but the file is missing from the COA folder. Upload it again. {}",
                                {name, backups::find_file_help("COAs", stored)})};
  // Without a fingerprint there is nothing to compare the file with: saying
  // it changed would send the person after a fault that isn't there.
  if (answer == "altered" && expected.empty())
    return {"warn", text::fill("{} has no recorded fingerprint, so it can't be checked.", {name})};
  // The row has a fingerprint here, because an altered answer without one returned just above.
  if (answer == "altered")
    return {"error",
            text::fill("{} has changed since it was uploaded (it isn't the same file any more). Upload the original "
                       "again.",
                       {name})};
  // The catch-all: an answer other than ok, missing or altered ends here as an error.
  return {"error", text::fill("{} could not be read.", {name})};
}

CoaNote delete_document(db::Connection& conn, const Map& row) {
  const Value id = row.get("id");
  const Value stored = row.get("stored_name");
  // The reports' links go first, so a foreign key checked at once never
  // sees a report pointing at a row that is gone.
  conn.execute("UPDATE coa_reports SET file_id = NULL WHERE file_id = ?", {id});
  conn.execute("DELETE FROM coa_files WHERE id = ?", {id});
  // One commit covers both statements, so the reports never lose their link while the document
  // stays.
  conn.commit();
  // Only now, with no uncommitted row left to name it, may the file go.
  try {
    // The deletion is already committed, so a failure here can't undo it. A false return and an
    // exception both end as a log line, and the person still gets the ok message.
    if (!helpers::drop_if_unnamed(conn, helpers::Stored::coa_document, stored, files::roots()->store))
      log::warning("couldn't remove " + stored.text_or_empty());
  } catch (const std::exception& e) {
    log::warning("couldn't remove " + stored.text_or_empty() + ": " + e.what());
  }
  return {"ok",
          text::fill("Removed {} from {}.", {row.get("filename").text_or_empty(), row.get("lot_id").text_or_empty()})};
}

// Both refusals need `on`, so a document can be unpublished whatever its type or mismatch.
// Example: a COA of lot A whose lot_mismatch is B is refused without confirm_lot; with it,
// published becomes 1 and lot_mismatch NULL, so publishing it again later asks nothing.
PublishNote publish_document(db::Connection& conn, const Map& row, bool on, bool confirm_lot) {
  const std::string name = row.get("filename").text_or_empty();
  const std::string lot_id = row.get("lot_id").text_or_empty();
  const std::string mismatch = row.get("lot_mismatch").text_or_empty();
  if (on && !shared_with_customers(row.get("doc_type")))
    return {{"error", "Only COAs and retests can be shared with customers."}, true};
  if (on && !mismatch.empty() && !confirm_lot)
    return {{"error", text::fill("{} reads lot {}, not {}, so it wasn't published. If it is this lot's, publish it "
                                 "again and confirm.",
                                 {name, mismatch, lot_id})},
            true};
  // A mismatch that gets this far was confirmed. Clearing it also lets publish_lot pick the
  // document up later, since that passes over rows with lot_mismatch filled.
  if (on && !mismatch.empty())
    conn.execute("UPDATE coa_files SET published = 1, lot_mismatch = NULL WHERE id = ?", {row.get("id")});
  else
    conn.execute("UPDATE coa_files SET published = ? WHERE id = ?", {Value(on ? 1 : 0), row.get("id")});
  conn.commit();
  const std::string said =
      on ? "is published: customers who got lot " + lot_id + " can be sent it" : "is no longer shared with customers";
  return {{"ok", text::fill("{} {}.", {name, said})}, false};
}

std::vector<CoaNote> publish_lot(db::Connection& conn, const std::string& lot_id) {
  const Value lot(lot_id);
  // Testing published = 0 keeps documents already shared out of rowcount, so the message counts
  // newly published ones only. COALESCE makes a NULL lot_mismatch count the same as an empty one.
  auto done = conn.execute(
      "UPDATE coa_files SET published = 1 WHERE lot_id = ? AND doc_type IN ('COA', 'Retest') AND published = 0 AND "
      "COALESCE(lot_mismatch, '') = ''",
      {lot});
  const int64_t published = done.rowcount();
  const int64_t passed = conn.execute(
                                 "SELECT COUNT(*) FROM coa_files WHERE lot_id = ? AND published = 0 AND "
                                 "COALESCE(lot_mismatch, '') <> ''",
                                 {lot})
                             .scalar()
                             .as_int();
  conn.commit();
  // Example: of three unpublished COAs, one reads another lot's number. The update changes two and
  // the count finds one, so the person gets an ok for 2 documents and a warning for 1.
  std::vector<CoaNote> out{{"ok", text::fill("Published {} COA document{} for lot {}.",
                                             {std::to_string(published), published == 1 ? "" : "s", lot_id})}};
  if (passed > 0)
    out.push_back(
        {"warn", text::fill("{} reading another lot's number {} left unpublished: publish {} on its own "
                            "once you've checked.",
                            {std::to_string(passed), passed == 1 ? "was" : "were", passed == 1 ? "it" : "each"})});
  return out;
}

FlagSet set_coa_flag(db::Connection& conn, const std::string& lot_id, const std::string& status,
                     const std::string& reconciliation_log) {
  const auto& statuses = vocab::COA_FLAG_STATUSES;
  if (std::find(statuses.begin(), statuses.end(), status) == statuses.end()) return {FlagSet::Outcome::bad_status, {}};
  const Value lot(lot_id);
  // A COA row for a lot that doesn't exist would sit in the COA list with
  // nothing behind it.
  if (!conn.execute("SELECT 1 FROM lots WHERE lot_id = ?", {lot}).fetchone()) return {FlagSet::Outcome::no_lot, {}};
  const std::string trimmed = text::strip(reconciliation_log);
  // Text of blanks only becomes NULL here, which the COALESCE in the update reads as keep the
  // stored log.
  const Value log_text = trimmed.empty() ? Value() : Value(trimmed);
  if (conn.execute("SELECT 1 FROM coa WHERE lot_id = ?", {lot}).fetchone())
    conn.execute(
        "UPDATE coa SET flag_status = ?, reconciliation_log = COALESCE(?, reconciliation_log) WHERE lot_id = ?",
        {Value(status), log_text, lot});
  else
    db::insert(conn, "coa", Map{{"lot_id", lot}, {"flag_status", Value(status)}, {"reconciliation_log", log_text}});
  conn.commit();
  return {FlagSet::Outcome::flagged, {"ok", text::fill("COA for {} flagged {}.", {lot_id, status})}};
}

}  // namespace kr::lots
