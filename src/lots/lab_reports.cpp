// A lot's lab reports typed by hand: the form, the document, save and delete.
#include "lots/lab_reports.h"

#include <algorithm>

#include "calc/stock/coa.h"
#include "calc/stock/coa_read.h"
#include "calc/stock/lot_vocab.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "files/kinds.h"
#include "lots/coa_review.h"
#include "lots/internal/filing.h"
#include "lots/staged.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::lots {

namespace {

using internal::text_or_none;

// The longest free text a report keeps, in characters.
constexpr size_t REPORT_TEXT_MAX = 500;

std::string field(const Map& form, const std::string& key) { return form.get(key).text_or_empty(); }

// Any non-empty text counts as ticked, "0" included; an unticked box is expected to be absent or
// empty.
bool ticked(const Map& form, const std::string& key) { return !field(form, key).empty(); }

bool is_result(const std::string& s) {
  const auto& results = vocab::COA_RESULTS;
  return std::find(results.begin(), results.end(), s) != results.end();
}

// The unit is joined straight to the number, so a caller that wants a space puts it in `unit`.
std::string masses_list(const std::vector<double>& masses, const char* unit, const char* between) {
  std::vector<std::string> parts;
  for (double m : masses) parts.push_back(num::general(m) + unit);
  return text::join(parts, between);
}

}  // namespace

std::pair<Map, std::string> report_form_values(const Map& form, std::optional<double> strength) {
  std::vector<std::string> problems;
  Map v;

  const std::string day = text::strip(field(form, "test_date"));
  // A bad date only adds a problem; the typed text still goes into the values below. The same
  // holds for an odd mass or purity, so a caller has to look at the returned text before it saves
  // the values.
  if (!day.empty() && !clock::parse_day(day)) problems.emplace_back("the test date isn't a date");

  auto free_text = [&](const char* key) {
    // Spaces are stripped before the cut, so leading blanks don't use up the length allowed.
    return text_or_none(text::cut(text::strip(field(form, key)), REPORT_TEXT_MAX));
  };

  auto [link, link_problem] = clean_link(form.get("verify_url"));
  if (link_problem) problems.push_back(*link_problem);

  const std::string mass_text = text::strip(field(form, "mass_values"));
  const std::vector<double> masses = calc::masses(Value(mass_text), strength);
  double mean = 0;
  for (double m : masses) mean += m;
  // The test keeps an empty list from dividing by zero; the mean then stays 0 and isn't stored.
  if (!masses.empty()) mean /= static_cast<double>(masses.size());
  // One chain, so the mass gives at most one problem: unreadable text first, then masses too far
  // apart, then a mean too far above the label.
  if (!mass_text.empty() && masses.empty()) {
    problems.emplace_back("the mass isn't a number");
  } else if (!masses.empty() &&
             *std::max_element(masses.begin(), masses.end()) > 2 * *std::min_element(masses.begin(), masses.end())) {
    // For 5, 5.2 and 11 the largest is more than twice the smallest (11 against 10), so this is
    // reported. Exactly double passes.
    problems.push_back(text::fill("the masses differ by more than double ({}): check they're all in the same unit",
                                  {masses_list(masses, " mg", ", ")}));
  } else if (!masses.empty() && strength && *strength != 0 && mean > 3 * *strength) {
    // With 10 mg on the label, masses of 50 and 52 have a mean of 51, above the limit of 30. A
    // missing or zero strength skips this test in the chain's condition.
    problems.push_back(text::fill(wording::say("the mass reads {} mg, more than three times the {} mg on the label: "
                                               "likely a kit's total. Type one vial's"),
                                  {num::general(mean), num::general(*strength)}));
  }

  // The outer strip removes the space left in front of the sign: "99.6 %" becomes "99.6 " and then
  // "99.6".
  const std::string purity_text = text::strip(text::rstrip(text::strip(field(form, "purity_pct")), "%"));
  std::optional<double> purity;
  if (!purity_text.empty()) {
    purity = calc::coa_number(Value(purity_text), true);
    // Zero, negative and above 100 are refused as no percentage. A value between 0 and 1 is taken
    // for a fraction: 0.996 is reported with the suggestion to type 99.6. Exactly 1 passes.
    if (!purity || *purity <= 0 || *purity > 100)
      problems.emplace_back("purity is a percentage, e.g. 99.6");
    else if (*purity < 1)
      problems.push_back(
          text::fill("purity is a percentage: {} would be {}%. For {}% type {}",
                     {purity_text, purity_text, num::general(*purity * 100), num::general(*purity * 100)}));
  }

  // The columns in the table's order.
  v.set("lab", free_text("lab"));
  v.set("test_date", text_or_none(day));
  v.set("tests", Value());  // filled below, once the values are known
  v.set("batch", free_text("batch"));
  // What is stored is the list of numbers as parsed, not the typed text, so units or separators
  // typed by hand don't reach the column.
  v.set("mass_values", masses.empty() ? Value() : Value(masses_list(masses, "", "; ")));
  // The mean is rounded only for storing; the label test above used the full figure. Masses 5.1,
  // 5.2 and 5.2 are stored as 5.167.
  v.set("tested_mg", masses.empty() ? Value() : Value(num::round(mean, 3)));
  v.set("purity_pct", purity ? Value(*purity) : Value());
  for (const auto& t : vocab::COA_TESTS) v.set(t.key + "_value", free_text((t.key + "_value").c_str()));
  for (const auto& t : vocab::COA_TESTS) {
    const std::string r = field(form, t.key + "_result");
    // A result outside the vocabulary is stored as none and adds no problem.
    v.set(t.key + "_result", is_result(r) ? Value(r) : Value());
  }
  v.set("verify_url", link ? Value(*link) : Value());
  v.set("retest", Value(int64_t{ticked(form, "retest") ? 1 : 0}));
  v.set("notes", free_text("notes"));

  std::vector<std::string> tests;
  for (const auto& t : calc::REPORT_TESTS) {
    const std::string key(t.key);
    // A typed value counts as a test done even when its box isn't ticked: a purity of 99.6 alone
    // lists "purity". For the tests other than mass and purity, a value or a result is enough.
    bool done = ticked(form, "test_" + key);
    if (key == "mass") done = done || !v.get("tested_mg").is_none();
    if (key == "purity") done = done || !v.get("purity_pct").is_none();
    if (key != "mass" && key != "purity")
      done = done || !v.get(key + "_value").is_none() || !v.get(key + "_result").is_none();
    if (done) tests.push_back(key);
  }
  // lab_report_facts splits this column on the same ", " to tick the boxes again, so the two
  // separators have to stay alike.
  v.set("tests", tests.empty() ? Value() : Value(text::join(tests, ", ")));
  return {std::move(v), text::join(problems, "; ")};
}

std::pair<std::optional<int64_t>, std::optional<std::string>> report_document(
    db::Connection& conn, const std::string& lot_id, const Map& form, const std::optional<files::Upload>& upload,
    const access::Viewer& by) {
  // The type matters only for a document added below. An existing one, picked or found by its
  // bytes, keeps its type.
  const std::string doc_type = ticked(form, "retest") ? "Retest" : "COA";
  files::Record rec;
  Value source;
  const std::string url = text::strip(field(form, "doc_url"));
  // An uploaded file comes first, then a link, then a document the lot already has. In the
  // returned pair an ID means success, a text means failure, and neither means no document was
  // given.
  if (upload && upload->filename && !upload->filename->empty()) {
    try {
      rec = files::save(lot_id, *upload);
    } catch (const files::UploadError& e) {
      return {std::nullopt, std::string(e.what())};
    }
  } else if (!url.empty()) {
    try {
      // The connection's reads are let go before the fetch, which may wait a long time on another
      // server.
      db::let_go_of_reads();
      coa_fetch::Fetched got = coa_fetch::fetch(url);
      source = Value(text::cut(got.source_url, SOURCE_URL_MAX));
      rec = files::save(lot_id, files::in_memory(got.filename, std::move(got.data)));
    } catch (const coa_fetch::FetchError& e) {
      return {std::nullopt, text::fill("couldn't fetch the document: {}", {e.what()})};
    } catch (const files::UploadError& e) {
      return {std::nullopt, text::fill("couldn't fetch the document: {}", {e.what()})};
    }
  } else {
    const std::string id = field(form, "file_id");
    static const re::Pattern digits("[0-9]+");
    // Text that isn't all digits, or the ID of another lot's document, ends as no document and not
    // as an error.
    if (!id.empty() && digits.fullmatch(id))
      if (auto row = conn.execute("SELECT id FROM coa_files WHERE id = ? AND lot_id = ?", {Value(id), Value(lot_id)})
                         .fetchone())
        return {(*row)[0].as_int(), std::nullopt};
    return {std::nullopt, std::nullopt};
  }
  // The hash is known only once the file is stored, so the search for the same bytes comes after
  // the save and the extra copy is dropped then.
  if (auto existing = internal::same_bytes(conn, lot_id, rec.sha256)) {
    internal::drop_copy(rec, *existing);
    return {(*existing)["id"].as_int(), std::nullopt};
  }
  const auto name = by.recorded_name();
  Map extra{{"doc_type", Value(doc_type)}, {"uploaded_by", name ? Value(*name) : Value()}};
  if (!source.is_none()) extra.set("source_url", source);
  // The row isn't committed here. When save_lab_report follows on the same connection, its commit
  // covers the document and the report together.
  return {internal::insert_document(conn, lot_id, rec, std::move(extra)), std::nullopt};
}

std::optional<Map> lab_report_facts(db::Connection& conn, const std::string& typed, std::optional<int64_t> report_id) {
  auto lot = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(typed)}).fetchone();
  if (!lot) return std::nullopt;
  // From here on the ID as stored is used, not as typed, so the later queries don't depend on how
  // it was written.
  const Value lot_id = (*lot)["lot_id"];
  Value report;
  List picked;
  if (report_id) {
    auto row =
        conn.execute("SELECT * FROM coa_reports WHERE id = ? AND lot_id = ?", {Value(*report_id), lot_id}).fetchone();
    // A report that doesn't exist or belongs to another lot gives none for the whole call, just as
    // an unknown lot does.
    if (!row) return std::nullopt;
    report = Value(row->to_map());
    for (const auto& key : text::split((*row)["tests"].text_or_empty(), ", "))
      if (!key.empty()) picked.push_back(Value(key));
  }
  List tests;
  for (const auto& t : calc::REPORT_TESTS)
    tests.push_back(Value(Map{{"key", Value(std::string(t.key))}, {"label", Value(std::string(t.label))}}));
  List results;
  for (const auto& r : vocab::COA_RESULTS) results.push_back(Value(r));
  return Map{
      {"lot", Value(lot->to_map())},
      {"report", report},
      {"docs", Value(conn.execute("SELECT id, filename, doc_type FROM coa_files WHERE lot_id = ? ORDER BY id", {lot_id})
                         .fetchall_values())},
      {"report_tests", Value(std::move(tests))},
      {"coa_results", Value(std::move(results))},
      {"picked", Value(std::move(picked))}};
}

ReportSaved save_lab_report(db::Connection& conn, const std::string& lot_id, const Value& report, Map values,
                            std::optional<int64_t> file_id, const access::Viewer& by) {
  ReportSaved out;
  const bool is_new = report.is_none();
  // On an edit without a new document the key is left out, so the update doesn't touch the stored
  // link. A new report gets the column either way, null when there is no document.
  if (is_new || file_id) values.set("file_id", file_id ? Value(*file_id) : Value());
  // A test, a link, a document or a note makes a report worth keeping. A lab name, date or batch
  // alone doesn't, and the return below comes before anything is written.
  const bool keep = !values.get("tests").is_none() || !values.get("verify_url").is_none() ||
                    (values.contains("file_id") && !values.get("file_id").is_none()) || !values.get("notes").is_none();
  if (!keep) {
    out.nothing_to_keep = true;
    return out;
  }
  if (is_new) {
    values.set("lot_id", Value(lot_id));
    values.set("created_at", Value(clock::now_iso()));
    const auto name = by.recorded_name();
    values.set("created_by", name ? Value(*name) : Value());
    db::insert(conn, "coa_reports", values);
  } else {
    db::update(conn, "coa_reports", values, "id", report.get("id"));
  }
  // The roll-up runs after the report is written, so it counts the new values, and before the
  // commit, so the report and the roll-up are saved together.
  out.rolled = !calc::roll_up_coa(conn, lot_id).empty();
  conn.commit();
  calc::regenerate_movements(conn);
  // The release comes last, once the report is committed and the movements are rebuilt.
  out.released = calc::coa_release(conn, lot_id);
  return out;
}

bool delete_lab_report(db::Connection& conn, const std::string& lot_id, int64_t report_id) {
  conn.execute("DELETE FROM coa_reports WHERE id = ?", {Value(report_id)});
  // The row must be gone before the roll-up, or its values would still count. The roll-up covers
  // `lot_id` only, so that has to be the lot the report belongs to.
  calc::roll_up_coa(conn, lot_id);
  conn.commit();
  calc::regenerate_movements(conn);
  // True means the lot has no lab report left after this one.
  return !conn.execute("SELECT 1 FROM coa_reports WHERE lot_id = ?", {Value(lot_id)}).fetchone();
}

}  // namespace kr::lots
