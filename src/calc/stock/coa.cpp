/*
 * Finds the certificate link and any trouble to show for lots, copies lab report results into the
 * lot's summary, and releases quarantined lots whose summary passes. For links, a lot with a
 * parent uses the parent's certificate, while coa_trouble, roll_up_coa and coa_release work on the
 * lot id exactly as given. roll_up_coa writes the coa row that coa_release later judges, so new
 * reports count towards a release only once they are rolled up.
 */
#include "calc/stock/coa.h"

#include <algorithm>
#include <set>

#include "calc/stock/lot_status.h"
#include "core/text.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace kr::calc {

namespace {

// The distinct non-empty ids, sorted.
std::vector<std::string> asked_ids(const std::vector<std::string>& ids) {
  // Duplicates are dropped by exact spelling, so ids differing only in letter case both stay. The
  // result's size also sets the number of placeholders in the IN lists.
  std::set<std::string> s;
  for (const auto& id : ids)
    if (!id.empty()) s.insert(id);
  return {s.begin(), s.end()};
}

// Repeats the whole list `times` times, once for each IN list in the statement; the two must agree
// or the values bind to the wrong places.
db::Params params_of(const std::vector<std::string>& ids, int times = 1) {
  db::Params p;
  for (int t = 0; t < times; ++t)
    for (const auto& id : ids) p.emplace_back(id);
  return p;
}

// Links keyed without regard to letter case, remembering the id as the
// first row gave it.
struct Links {
  std::map<std::string, std::pair<std::string, std::string>> by_key;  // lower id -> (id, link)
  // The last link set wins while the first spelling of the id stays: setting "L-1" to a and then
  // "l-1" to b leaves "L-1" with b. Callers therefore add links from weakest to strongest.
  void set(const std::string& id, const std::string& link) {
    auto [it, fresh] = by_key.try_emplace(text::lower(id), id, link);
    if (!fresh) it->second.second = link;
  }
  std::map<std::string, std::string> plain() const {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : by_key) out[v.first] = v.second;
    return out;
  }
};

// The links of lots that stand for themselves.
Links own_links(db::Connection& conn, const std::vector<std::string>& ids, bool published_only, bool skip_unpublished) {
  // The ids must not be empty; coa_verify_links returns early when nothing is asked. When both
  // flags are set, published_only decides the filter.
  const std::string in = db::placeholders(ids.size());
  const char* filter = published_only     ? " AND f.published = 1 AND f.doc_type IN ('COA', 'Retest')"
                       : skip_unpublished ? " AND f.published = 1"
                                          : "";
  // Rows come oldest upload first, so the newest file's link replaces the earlier ones, with the
  // id settling ties.
  Links links;
  for (const auto& r :
       conn.execute("SELECT f.lot_id, f.source_url FROM coa_files f WHERE f.lot_id IN (" + in +
                        ") AND COALESCE(f.source_url, '') <> ''" + filter + " ORDER BY f.uploaded_at, f.id",
                    params_of(ids)))
    links.set(r[0].str(), r[1].str());

  // Lots with at least one published COA or Retest file, whether or not that file has a link.
  // Under published_only, only these may use the link typed in their summary.
  std::set<std::string> shown;
  if (published_only)
    for (const auto& r : conn.execute(
             "SELECT DISTINCT f.lot_id FROM coa_files f WHERE f.lot_id IN (" + in + ")" + filter, params_of(ids)))
      shown.insert(text::lower(r[0].str()));

  // Links belonging to unpublished files, both the file's own and those of reports read from it.
  // Without this set, the summary's copy of such a link would still show it. The statement has two
  // IN lists, hence the ids bound twice.
  std::set<std::string> hidden;
  if (published_only || skip_unpublished)
    for (const auto& r :
         conn.execute("SELECT f.source_url FROM coa_files f WHERE f.lot_id IN (" + in +
                          ") AND COALESCE(f.published, 0) = 0 AND COALESCE(f.source_url, '') <> '' "
                          "UNION SELECT r.verify_url FROM coa_reports r JOIN coa_files f ON f.id = "
                          "r.file_id WHERE r.lot_id IN (" +
                          in + ") AND COALESCE(f.published, 0) = 0 AND COALESCE(r.verify_url, '') <> ''",
                      params_of(ids, 2)))
      hidden.insert(r[0].str());

  // Runs after the files so that the summary's link takes precedence over any file's link. A
  // hidden one is skipped, which leaves the file link found above in place.
  for (const auto& r : conn.execute(
           "SELECT lot_id, verify_url FROM coa WHERE lot_id IN (" + in + ") AND COALESCE(verify_url, '') <> ''",
           params_of(ids))) {
    if (published_only && !shown.count(text::lower(r[0].str()))) continue;
    if (!hidden.count(r[1].str())) links.set(r[0].str(), r[1].str());
  }
  return links;
}

}  // namespace

// An unknown lot, or one with a blank parent, stands for itself. Only the direct parent is looked
// up, never a grandparent.
std::string coa_lot(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT parent_lot_id FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (row && !is_blank((*row)[0])) return (*row)[0].str();
  return lot_id;
}

std::map<std::string, std::string> coa_verify_links(db::Connection& conn, const std::vector<std::string>& lot_ids,
                                                    bool published_only, bool skip_unpublished) {
  auto asked = asked_ids(lot_ids);
  if (asked.empty()) return {};
  std::vector<std::pair<std::string, std::string>> batch_of;  // asked id, batch
  bool split = false;
  for (const auto& id : asked) {
    batch_of.emplace_back(id, coa_lot(conn, id));
    split |= batch_of.back().second != id;
  }
  // With no parents involved the answer is keyed by the id as the database spells it; the path
  // below keys it by the id as asked. Either way, a lot without a link is missing from the map.
  if (!split) return own_links(conn, asked, published_only, skip_unpublished).plain();

  // The batches' own links, never their parents': one step up and no more.
  std::vector<std::string> batches;
  for (const auto& [id, b] : batch_of) batches.push_back(b);
  Links links = own_links(conn, asked_ids(batches), published_only, skip_unpublished);
  std::map<std::string, std::string> out;
  // Several split lots can share one batch and each gets its link: if L-2 and L-3 both have parent
  // L-1, both map to L-1's link.
  for (const auto& [id, b] : batch_of)
    if (auto it = links.by_key.find(text::lower(b)); it != links.by_key.end()) out[id] = it->second.second;
  return out;
}

// Failed tests take precedence over the flag, so a lot with both shows just the failure. Lots with
// neither are left out of the map, which makes a missing key mean no trouble reported.
std::map<std::string, std::string> coa_trouble(db::Connection& conn, const std::vector<std::string>& lot_ids) {
  auto ids = asked_ids(lot_ids);
  std::map<std::string, std::string> out;
  if (ids.empty()) return out;
  for (const auto& r : conn.execute(
           "SELECT lot_id, failed_tests, flag_status FROM v_coa WHERE lot_id IN (" + db::placeholders(ids.size()) + ")",
           params_of(ids))) {
    std::string flag = r[2].text_or_empty();
    if (!is_blank(r[1]))
      out[r[0].str()] = "failed: " + r[1].str();
    else if (flag == "Query Raised" || flag == "Unresolved")
      out[r[0].str()] = text::lower(flag);
  }
  return out;
}

namespace {

// Builds "UPDATE <table> SET a = ?, b = ? WHERE lot_id = ?" from the
// program's own column names.
void write_fields(db::Connection& conn, const char* table, const std::vector<std::pair<std::string, Value>>& fields,
                  const std::string& lot_id) {
  // An empty list would build an UPDATE with nothing after SET, which is a syntax error.
  if (fields.empty()) return;
  std::string sets;
  db::Params args;
  for (const auto& [col, v] : fields) {
    sets += (sets.empty() ? "" : ", ") + col + " = ?";
    args.push_back(v);
  }
  // The lot id goes last because its placeholder follows those of the SET list.
  args.emplace_back(lot_id);
  conn.execute(std::string("UPDATE ") + table + " SET " + sets + " WHERE lot_id = ?", args);
}

}  // namespace

Map roll_up_coa(db::Connection& conn, const std::string& lot_id) {
  // Sorted so that later rows should win: retests after first tests whatever their dates, then by
  // test date, or the day the report was created when there is none, then by id.
  auto reports = conn.execute(
                         "SELECT * FROM coa_reports WHERE lot_id = ? ORDER BY retest, "
                         "COALESCE(NULLIF(test_date, ''), substr(created_at, 1, 10), ''), id",
                         {Value(lot_id)})
                     .fetchall();
  if (reports.empty()) return {};

  std::vector<std::string> fields(REPORT_TO_COA.begin(), REPORT_TO_COA.end());
  for (const char* f : {"tested_mg", "batch", "test_date"}) fields.emplace_back(f);
  // Merged field by field, and a blank never erases an older value: a first test with tested_mg
  // 10.2 and batch B7, then a retest with 10.0 and no batch, gives 10.0 and B7.
  Map newest;
  for (const auto& r : reports)
    for (const auto& f : fields) {
      Value v = r.get(f);
      if (!is_blank(v)) newest.set(f, v);
    }

  // The row has to exist before the updates below, which would otherwise match nothing and lose
  // the results without an error.
  if (!conn.execute("SELECT 1 FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    conn.execute("INSERT INTO coa (lot_id, flag_status) VALUES (?, 'Clean')", {Value(lot_id)});

  std::vector<std::pair<std::string, Value>> coa_updates;
  // Fields blank in every report are not written, so the summary keeps what it already holds for
  // them.
  for (const auto& f : REPORT_TO_COA)
    if (newest.contains(f)) coa_updates.emplace_back(std::string(f), newest.get(f));
  if (newest.contains("test_date")) coa_updates.emplace_back("coa_date", newest.get("test_date"));

  // Read before write_fields overwrites the row, since the log needs the old values.
  auto summary = conn.execute("SELECT * FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  std::vector<std::string> entries;
  for (const auto& [col, v] : coa_updates) {
    if (!summary || !summary->has(col)) continue;
    Value stored = summary->get(col);
    // Filling an empty field or repeating the same value is not a change worth logging; only a
    // replaced value gets an entry, such as "tested mg 10.2 → 10.0".
    if (is_blank(stored) || stored.str() == v.str()) continue;
    entries.push_back(text::replace(col, "_", " ") + " " + stored.str() + " → " + v.str());
  }
  // Adds one line to the existing log, with all changes of this run joined by semicolons.
  if (!entries.empty())
    conn.execute(
        "UPDATE coa SET reconciliation_log = TRIM(COALESCE(reconciliation_log, '') || char(10) || ?) "
        "WHERE lot_id = ?",
        {Value("From the lab reports on " + clock::today() + ": " + text::join(entries, "; ")), Value(lot_id)});
  write_fields(conn, "coa", coa_updates, lot_id);

  // The measured amount and purity replace the lot's own, but the batch number only fills a blank
  // cdmo_lot_number, so one already entered is kept.
  auto lot = conn.execute("SELECT cdmo_lot_number FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  std::vector<std::pair<std::string, Value>> lot_updates;
  if (newest.contains("tested_mg")) lot_updates.emplace_back("tested_mg", newest.get("tested_mg"));
  if (newest.contains("purity_pct")) lot_updates.emplace_back("purity_pct", newest.get("purity_pct"));
  if (newest.contains("batch") && lot && text::strip(text_or((*lot)[0])).empty())
    lot_updates.emplace_back("cdmo_lot_number", newest.get("batch"));
  write_fields(conn, "lots", lot_updates, lot_id);

  // Returns the values by column name, including those that matched what was stored. Nothing is
  // committed here, so that is left to the caller.
  Map written;
  for (const auto& [col, v] : coa_updates) written.set(col, v);
  for (const auto& [col, v] : lot_updates) written.set(col, v);
  return written;
}

// Returns true only when the lot was moved to Available. Each failed condition returns before
// anything is written, and a lot in any status but Quarantine is left alone.
bool coa_release(db::Connection& conn, const std::string& lot_id) {
  if (!auto_status_on(conn, "auto_release")) return false;
  auto lot = conn.execute("SELECT status FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  auto summary = conn.execute("SELECT * FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!lot || text_or((*lot)[0]) != "Quarantine" || !summary || text_or(summary->get("flag_status")) != "Clean")
    return false;
  // Each known test needs an explicit result: a missing one blocks the release just as a failure
  // does, while "Not tested" counts as an answer.
  for (const auto& t : vocab::COA_TESTS) {
    Value r = summary->get(t.key + "_result");
    if (r.is_null() || (r.str() != "Pass" && r.str() != "Not tested")) return false;
  }
  // The view's own list of failed tests must be blank as well, a second check beside the stored
  // results.
  auto failed = conn.execute("SELECT failed_tests FROM v_coa WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (failed && !is_blank((*failed)[0])) return false;
  conn.execute("UPDATE lots SET status = 'Available', status_auto = 'released' WHERE lot_id = ?", {Value(lot_id)});
  // Also makes permanent any earlier uncommitted writes on this connection, so call it only when
  // those may be kept.
  conn.commit();
  return true;
}

}  // namespace kr::calc
