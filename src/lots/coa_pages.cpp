// The reads behind the COA pages.
#include "lots/coa_pages.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "calc/stock/coa.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "lots/coa_values.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

List rows_of(db::Connection& conn, const std::string& sql, const db::Params& params = {}) {
  return conn.execute(sql, params).fetchall_values();
}

}  // namespace

List coa_list_rows(db::Connection& conn, const std::string& flag) {
  std::string sql = "SELECT * FROM v_coa";
  db::Params params;
  if (!flag.empty()) {
    sql += " WHERE flag_status = ?";
    params.push_back(Value(flag));
  }
  // Unresolved ranks 0, Query Raised 1 and everything else 2, a NULL flag included, so open
  // questions lead the list and lot ids order each group.
  sql += " ORDER BY CASE flag_status WHEN 'Unresolved' THEN 0 WHEN 'Query Raised' THEN 1 ELSE 2 END, lot_id";
  return rows_of(conn, sql, params);
}

// A lot without a COA gets a starter row: its id and its tested_mg under the name net_content_mg,
// the key the edit form posts and save_coa writes back to tested_mg. None means that no lot has
// the id either.
std::optional<Map> coa_edit_row(db::Connection& conn, const std::string& lot_id) {
  if (auto row = conn.execute("SELECT * FROM v_coa WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    return std::move(*row).to_map();
  auto lot = conn.execute("SELECT lot_id, tested_mg FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!lot) return std::nullopt;
  return Map{{"lot_id", (*lot)[0]}, {"net_content_mg", (*lot)[1]}};
}

List coa_lot_picks(db::Connection& conn) {
  return rows_of(conn, "SELECT lot_id, product_name FROM v_lot ORDER BY lot_id");
}

List coa_document_rows(db::Connection& conn) {
  return rows_of(conn, "SELECT * FROM v_coa_file ORDER BY uploaded_at DESC, id DESC");
}

List coa_document_lots(db::Connection& conn) {
  return rows_of(conn, "SELECT lot_id, sku, product_name FROM v_lot ORDER BY sku, lot_id");
}

std::optional<Map> coa_document(db::Connection& conn, int64_t doc_id) {
  auto row = conn.execute("SELECT * FROM coa_files WHERE id = ?", {Value(doc_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

// The documents worth scanning for a lab link, for lots whose COA has none; the LEFT JOIN lets in
// lots without a coa row too. If a lot has a published document, only published ones are listed,
// else all its COAs and retests. Example: with file 1 published and file 2 not, only file 1 is
// listed; with neither published, both are, newest first.
std::vector<LinkTodo> _links_missing(db::Connection& conn) {
  std::vector<LinkTodo> out;
  for (const auto& r :
       conn.execute("SELECT f.lot_id, f.stored_name, f.filename FROM coa_files f LEFT JOIN coa x ON x.lot_id = "
                    "f.lot_id WHERE f.doc_type IN ('COA', 'Retest') AND COALESCE(x.verify_url, '') = '' AND "
                    "f.lot_id IN (SELECT lot_id FROM lots) AND (f.published = 1 OR NOT EXISTS (SELECT 1 FROM "
                    "coa_files p WHERE p.lot_id = f.lot_id AND p.published = 1)) ORDER BY f.lot_id, f.uploaded_at "
                    "DESC, f.id DESC")
           .fetchall())
    out.push_back({r[0].text_or_empty(), r[1].text_or_empty(), r[2].text_or_empty()});
  return out;
}

// Counts lots, not documents: a lot with three candidates counts once.
int64_t links_missing_lots(db::Connection& conn) {
  std::set<std::string> lots;
  // Lot ids are compared without letter case, as the database does.
  for (const auto& t : _links_missing(conn)) lots.insert(text::ascii_lower(t.lot_id));
  return static_cast<int64_t>(lots.size());
}

// Built on the first call and kept. The order here is the order of the entries in an edit note,
// with all test values before all test results. A column left out of this list, such as
// verify_url, gets no entry when it changes.
const std::vector<std::pair<std::string, std::string>>& _COA_LABELS() {
  static const std::vector<std::pair<std::string, std::string>> labels = [] {
    std::vector<std::pair<std::string, std::string>> out{
        {"coa_file", "COA file"},       {"coa_date", "COA date"},       {"purity_pct", "Purity"},
        {"reviewed_by", "Reviewed by"}, {"review_date", "Review date"}, {"flag_status", "Query with lab"}};
    for (const auto& t : vocab::COA_TESTS) out.emplace_back(t.key + "_value", t.label);
    for (const auto& t : vocab::COA_TESTS) out.emplace_back(t.key + "_result", t.label + " result");
    return out;
  }();
  return labels;
}

namespace {

// A value as the edit log prints it.
std::string show(const Value& v) {
  if (v.is_none() || (v.is_string() && v.str().empty())) return "blank";
  if (v.is_real()) return num::general(v.as_real());
  return v.str();
}

Value number_value(const std::optional<double>& n) { return n ? Value(*n) : Value(); }

// A value that isn't a string, none included, is never one of the words.
bool is_one_of(const Value& v, const std::vector<std::string>& words) {
  return v.is_string() && std::find(words.begin(), words.end(), v.str()) != words.end();
}

}  // namespace

// Builds the line save_coa adds to the edit log, from the row as it was and the values about to be
// written. Example: a purity stored as 98.5 and posted as 99.1 gives the entry Purity 98.5 → 99.1;
// further entries follow after a semicolon.
std::string _coa_changes(const Map& before, const Map& data, const Map& form, const access::Viewer& by) {
  std::vector<std::string> entries;
  for (const auto& [col, label] : _COA_LABELS()) {
    // A column that wasn't sent stays as stored, so it is no change.
    if (!data.contains(col)) continue;
    const Value old = before.get(col);
    const Value now = data.get(col);
    // Forms send text, so figures are compared as numbers: a stored 99.0 and a posted 99 are the
    // same. purity_pct is named because its old value may be blank, which is_real wouldn't catch.
    const bool numeric = old.is_real() || col == "purity_pct";
    const bool same =
        numeric ? helpers::num_or_none(old) == helpers::num_or_none(now) : old.text_or_empty() == now.text_or_empty();
    if (same) continue;
    entries.push_back(label + " " + show(old) + " \u2192 " +
                      show(col == "purity_pct" ? number_value(helpers::num_or_none(now)) : now));
  }
  if (form.contains("net_content_mg")) {
    // Net content is compared apart from the loop because it comes from the form, not from `data`:
    // it is kept on the lot, not in the coa table.
    const auto now = helpers::num_or_none(form.get("net_content_mg"));
    const Value old = before.get("net_content_mg");
    if (now != helpers::num_or_none(old))
      entries.push_back("Net content " + show(old) + " \u2192 " + show(number_value(now)));
  }
  // The form may send the whole log; replacing it must not go unsaid.
  if (data.contains("reconciliation_log") && text::strip(data.get("reconciliation_log").text_or_empty()) !=
                                                 text::strip(before.get("reconciliation_log").text_or_empty()))
    entries.push_back("edit log replaced");
  // The empty string tells save_coa that there is nothing to log.
  if (entries.empty()) return "";
  const auto name = by.recorded_name();
  return text::fill("Edited {}{}: {}", {clock::today(), name ? " by " + *name : "", text::join(entries, "; ")});
}

// Works in three stages: finds the lot, checks the posted values, then writes. Each refusal
// returns before the first write, the lot's net content, so none leaves half a save behind; a new
// check belongs above that update.
CoaSave save_coa(db::Connection& conn, const Map& form, const access::Viewer& by) {
  CoaSave out;
  Map data = db::clean("coa", form);
  out.lot_id = data.get("lot_id").text_or_empty();
  if (out.lot_id.empty()) {
    out.outcome = CoaSave::Outcome::no_lot;
    return out;
  }
  const Value stored_id = conn.execute("SELECT lot_id FROM lots WHERE lot_id = ?", {Value(out.lot_id)}).scalar();
  if (stored_id.is_none()) {
    out.outcome = CoaSave::Outcome::unknown_lot;
    return out;
  }
  // From here on the stored spelling of the id is used, in the COA row and in what the caller gets
  // back.
  out.lot_id = stored_id.str();
  data.set("lot_id", stored_id);
  // Has to be read before the lot is updated below: this row supplies the old net content, and
  // read later it would show the new one and the change would go unlogged.
  auto found = conn.execute("SELECT * FROM v_coa WHERE lot_id = ?", {stored_id}).fetchone();
  const std::optional<Map> before = found ? std::optional<Map>(std::move(*found).to_map()) : std::nullopt;

  // A status the form doesn't send stays as stored, so an open query is
  // never closed without someone choosing to; a new row starts clean.
  if (data.contains("flag_status")) {
    if (!is_one_of(data.get("flag_status"), vocab::COA_FLAG_STATUSES)) data.set("flag_status", Value("Clean"));
  } else if (!before) {
    data.set("flag_status", Value("Clean"));
  }
  for (const auto& t : vocab::COA_TESTS) {
    const std::string col = t.key + "_result";
    // An unknown result is blanked, not refused, so one odd value doesn't block the rest of the
    // form.
    if (data.contains(col) && !is_one_of(data.get(col), vocab::COA_RESULTS)) data.set(col, Value());
  }
  // A none here is a link either not sent or blank, and neither needs checking.
  if (!data.get("verify_url").is_none()) {
    const auto link = db::web_link(data.get("verify_url"));
    if (!link) {
      out.outcome = CoaSave::Outcome::bad_link;
      return out;
    }
    data.set("verify_url", Value(*link));
  }
  if (form.contains("net_content_mg")) {
    const std::string typed = text::strip(form.get("net_content_mg").text_or_empty());
    const auto mg = helpers::num_or_none(Value(typed));
    // Blank text is allowed and clears the figure, and 0 is accepted; text that isn't a number, an
    // infinite figure and -1 are refused.
    if (!typed.empty() && (!mg || !std::isfinite(*mg) || *mg < 0)) {
      out.outcome = CoaSave::Outcome::bad_net;
      return out;
    }
    conn.execute("UPDATE lots SET tested_mg = ? WHERE lot_id = ?",
                 {number_value(typed.empty() ? std::nullopt : mg), stored_id});
  }
  if (before) {
    const std::string note = _coa_changes(*before, data, form, by);
    if (!note.empty()) {
      // The note goes after the log the form sent, or after the stored log when it sent none.
      // Example: a stored log of one line becomes two lines, the old one first. With no changes to
      // note, the log is left as `data` has it.
      const std::string log = form.contains("reconciliation_log") ? form.get("reconciliation_log").text_or_empty()
                                                                  : before->get("reconciliation_log").text_or_empty();
      data.set("reconciliation_log", Value(log.empty() ? note : log + "\n" + note));
    }
    db::update(conn, "coa", data, "lot_id", stored_id);
  } else {
    db::insert(conn, "coa", data);
  }
  conn.commit();
  // Asked after the commit, so the release is decided on the COA as saved. The movements are
  // rebuilt only when something was released.
  if (calc::coa_release(conn, out.lot_id)) {
    out.released = true;
    calc::regenerate_movements(conn);
  }
  return out;
}

// Stores a link only while the lot's COA has none, so one that is already there wins over the
// scan. False means nothing was written.
bool _store_scanned_link(db::Connection& conn, const std::string& lot_id, const std::string& link,
                         const std::string& filename) {
  const coa::FieldSpec* row = nullptr;
  for (const auto& f : coa::FIELD_MAP)
    if (std::string_view(f.key) == "verify_url") {
      // Points into FIELD_MAP itself, not at a copy, so it is still good after the loop.
      row = &f;
      break;
    }
  // Takes the write lock before the link is read. With a plain BEGIN another connection could
  // store a link between the test and the write, and this one would replace it.
  conn.execute_plain("BEGIN IMMEDIATE");
  const Value now = conn.execute("SELECT COALESCE(verify_url, '') FROM coa WHERE lot_id = ?", {Value(lot_id)}).scalar();
  if (!now.text_or_empty().empty()) {
    // Nothing was changed; this ends the transaction and gives up the write lock.
    conn.rollback();
    return false;
  }
  _write_coa_values(conn, lot_id, {{row, Value(link)}},
                    text::fill("Lab link read from the QR code on {} on {}: ", {filename, clock::today()}));
  return true;
}

}  // namespace kr::lots
