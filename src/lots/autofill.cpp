// Filling a lot from a certificate just filed on it, and the lots a
// certificate may be for.
#include "lots/autofill.h"

#include <set>

#include "calc/stock/coa.h"
#include "calc/stock/coa_read.h"
#include "calc/stock/movements.h"
#include "coa/lot_match.h"
#include "coa/problems.h"
#include "coa/reader.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"
#include "helpers/helpers.h"
#include "lots/coa_values.h"
#include "lots/reading.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

// The pattern with each value escaped for markup.
std::string markup(const std::string& pattern, const std::vector<std::string>& values) {
  std::vector<std::string> escaped;
  escaped.reserve(values.size());
  // Only the values are escaped, so the tags written in the pattern survive while a file name such
  // as a<b.pdf can't open one.
  for (const auto& v : values) escaped.push_back(text::escape_html(v));
  return text::fill(pattern, escaped);
}

// Whatever isn't text has to be a double here, or std::get throws.
Value raw_value(const coa::FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return Value(*s);
  return Value(std::get<double>(v));
}

// Zero counts as a value: a 0 already on the lot blocks a fill just as 98.5 would.
bool empty_value(const Value& v) { return v.is_none() || (v.is_string() && v.str().empty()); }

// The certificate's lab lot number is another lot's: the document is held
// back from publishing until a person confirms it.
void mark_mismatch(db::Connection& conn, int64_t doc_id, const std::string& cert_lot) {
  // The commit belongs here because both callers go on to return without writing anything more.
  conn.execute("UPDATE coa_files SET lot_mismatch = ? WHERE id = ?", {Value(text::cut(cert_lot, 80)), Value(doc_id)});
  conn.commit();
}

}  // namespace

std::optional<CoaNote> coa_problem_flash(const coa::FieldRecord& fields, std::optional<double> labeled_mg,
                                         const std::string& review_link) {
  const auto found = coa::problems(fields, labeled_mg);
  if (found.empty()) return std::nullopt;
  bool failed = false;
  std::vector<std::string> texts;
  for (const auto& p : found) {
    // One bad problem turns the whole note red; the texts of the milder ones are joined into the
    // same note.
    failed = failed || p.level == "bad";
    texts.push_back(p.text);
  }
  return CoaNote{failed ? "error" : "warn",
                 markup("<strong>{}</strong> {} <a href=\"{}\">Review the COA</a>.",
                        {failed ? "\u2717 This COA shows a failed result:" : "! Worth a second look:",
                         text::join(texts, " "), review_link}),
                 true};
}

std::vector<CoaNote> coa_autofill(db::Connection& conn, const std::string& lot_id, int64_t doc_id,
                                  const std::optional<coa::FieldRecord>& given, const std::string& review_link,
                                  const access::Viewer& by) {
  // The work goes in stages, and the early ones can end the call: load the document, get its
  // fields, rule out another lot's certificate, then fill the blanks, keep a report and flag a
  // failure. The checks must stay ahead of the fill, because the fill commits and couldn't be
  // taken back afterwards.
  std::vector<CoaNote> notes;
  auto doc_row = conn.execute("SELECT * FROM coa_files WHERE id = ?", {Value(doc_id)}).fetchone();
  if (!doc_row) return notes;
  const Map doc = doc_row->to_map();
  const std::string filename = doc.get("filename").text_or_empty();

  coa::FieldRecord fields;
  if (given) {
    fields = *given;
  } else {
    const auto reading =
        _read_coa(files::path_of(doc.get("stored_name").text_or_empty()).string(), doc.get("mime").text_or_empty());
    if (!reading) {
      notes.push_back({"warn",
                       markup("Still reading {} (scans take a while here). <a href=\"{}\">Read it</a> in a minute "
                              "to fill in the lot.",
                              {filename, review_link}),
                       true});
      return notes;
    }
    // A document that was read but is no certificate leaves the fields empty, and the next check
    // then ends the call without a note.
    if (reading->is_coa) fields = reading->fields;
  }
  if (fields.empty()) return notes;

  auto lot_row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!lot_row) return notes;
  const Map lot = lot_row->to_map();
  const std::optional<double> strength = helpers::num_or_none(lot.get("strength"));
  const std::string cert_lot = fields.has("cdmo_lot_number") ? fields.text("cdmo_lot_number") : "";
  const std::string own_lot = lot.get("cdmo_lot_number").text_or_empty();

  // Both numbers must be present before they can disagree. The last test lets through a
  // certificate number that, after coa::norm, occurs inside this lot's own id, so a lot named
  // after its batch is no mismatch.
  if (!cert_lot.empty() && !own_lot.empty() && !coa::same_lot(cert_lot, own_lot) &&
      coa::norm(lot_id).find(coa::norm(cert_lot)) == std::string::npos) {
    mark_mismatch(conn, doc_id, cert_lot);
    notes.push_back(
        {"error",
         markup("{} is for lot <span class=\"mono\">{}</span>, but {} is lot <span class=\"mono\">{}</span>, "
                "so nothing was filled in from it and it won't be published until you confirm it. "
                "<a href=\"{}\">Check the COA</a>.",
                {filename, cert_lot, lot_id, own_lot, review_link}),
         true});
    return notes;
  }

  // The lot may have no lab number of its own to compare, so the certificate's number is also
  // looked up on the other lots.
  if (!cert_lot.empty()) {
    std::vector<std::string> twins;
    for (const auto& r :
         conn.execute(
                 "SELECT lot_id, cdmo_lot_number FROM lots WHERE lot_id <> ? AND COALESCE(cdmo_lot_number, '') <> ''",
                 {Value(lot_id)})
             .fetchall())
      if (coa::same_lot(cert_lot, r[1].text_or_empty())) twins.push_back(r[0].text_or_empty());
    // Twins stop the fill only when this lot's own number is blank. A lot that has one already
    // passed the comparison above, and sharing the batch with other lots is then no bar.
    if (!twins.empty() && text::strip(own_lot).empty()) {
      mark_mismatch(conn, doc_id, cert_lot);
      notes.push_back({"error",
                       markup("{} is for batch <span class=\"mono\">{}</span>, which is lot {}. Nothing was filled in "
                              "on {}, and it won't be published until you confirm it belongs here. "
                              "<a href=\"{}\">Check the COA</a>.",
                              {filename, cert_lot, text::join(twins, ", "), lot_id, review_link}),
                       true});
      return notes;
    }
  }

  std::vector<std::string> elsewhere;
  for (const auto& r :
       conn.execute("SELECT DISTINCT lot_id FROM coa_files WHERE sha256 = ? AND id <> ? AND lot_id <> ?",
                    {doc.get("sha256"), Value(doc_id), Value(lot_id)})
           .fetchall())
    elsewhere.push_back(r[0].text_or_empty());
  // This only warns, and the fill goes on. The note is plain text without the markup flag, so the
  // lot ids are left unescaped here.
  if (!elsewhere.empty())
    notes.push_back(
        {"warn", text::fill("The same file is also on lot {}: check it's this lot's.", {text::join(elsewhere, ", ")})});

  auto coa_row = conn.execute("SELECT * FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  // A lot without a summary row gets an empty map, so its summary columns count as blank in the
  // loop below.
  const Map coa = coa_row ? coa_row->to_map() : Map{};

  // fill takes the values still missing and goes to the lot. whole takes each value that passes
  // the same filters, blank column or not, and becomes the document's report further down.
  std::vector<ChosenValue> fill, whole;
  for (const auto& row : coa::FIELD_MAP) {
    const coa::FieldEntry* entry = fields.find(row.key);
    // A reading exactly at the threshold is kept; one below it is left out of the fill and the
    // report alike.
    if (!entry || entry->confidence < vocab::COA_AUTOFILL_CONFIDENCE) continue;
    Value value = calc::coa_value(row.kind, raw_value(entry->value), row.key, strength);
    // Skipped before either list is reached, so a kit's total gets into neither the lot nor the
    // report. By the note's own wording, 35 mg against a 10 mg label would be such a case.
    if (std::string_view(row.key) == "tested_mg" && value.is_number() && calc::kit_total(value.as_real(), strength)) {
      notes.push_back({"warn", text::fill("{} reads {} mg, more than three times the {} mg on the label: likely a "
                                          "kit's total, so it wasn't filled in.",
                                          {filename, value.str(), lot.get("strength").str()})});
      continue;
    }
    if (value.is_none()) continue;
    if (std::string_view(row.key) == "verify_url") {
      // A link that db::web_link turns down is dropped without a note; otherwise the form it
      // returns is the one stored.
      const auto link = db::web_link(value);
      if (!link) continue;
      value = Value(*link);
    }
    // A field may have a column on the lot, on the summary or on both. A missing column counts as
    // blank, and a value found in either place keeps the field out of fill.
    const Value on_lot = row.lots_column ? lot.get(row.lots_column) : Value();
    const Value on_coa = row.coa_column ? coa.get(row.coa_column) : Value();
    if (empty_value(on_lot) && empty_value(on_coa)) fill.emplace_back(&row, value);
    whole.emplace_back(&row, value);
  }

  // The movements rebuild and the ok note below depend on what this returns, not on how many
  // values were in fill.
  const auto applied = _write_coa_values(
      conn, lot_id, fill, text::fill("Filled in from {} when it was added on {}: ", {filename, clock::today()}), false,
      doc_id, by);

  bool failed = false;
  for (const auto& p : coa::problems(fields, strength)) failed = failed || p.level == "bad";
  if (failed || doc.get("doc_type").text_or_empty() == "Retest") {
    // The report gets whole and not fill, so it is complete even when the lot lacked nothing.
    _report_from_document(conn, lot_id, doc_id, whole, by);
    calc::roll_up_coa(conn, lot_id);
    if (failed) {
      // A summary with another flag_status keeps it, and so does one where it is NULL, since NULL
      // = 'Clean' is not true in SQL.
      conn.execute("UPDATE coa SET flag_status = 'Query Raised' WHERE lot_id = ? AND flag_status = 'Clean'",
                   {Value(lot_id)});
      // This document is left out of the count because the note speaks of earlier certificates
      // that customers can still see.
      const int64_t published =
          conn.execute("SELECT COUNT(*) FROM coa_files WHERE lot_id = ? AND published = 1 AND id <> ?",
                       {Value(lot_id), Value(doc_id)})
              .scalar()
              .as_int();
      notes.push_back({"error", text::fill("{} is flagged (Query raised) and won't be released from quarantine.{}",
                                           {lot_id, published ? " Its earlier COA is still published to customers: "
                                                                "unpublish it on the lot page if it shouldn't be sent."
                                                              : ""})});
    }
    // The fill has its own commit; this one is for what was written after it.
    conn.commit();
  }

  if (!applied.empty()) {
    calc::regenerate_movements(conn);
    notes.push_back({"ok",
                     markup("Read {} and filled in what {} was missing: {}. <a href=\"{}\">Review the COA</a>.",
                            {filename, lot_id, text::join(applied, "; "), review_link}),
                     true});
  }
  if (auto problem = coa_problem_flash(fields, strength, review_link)) notes.push_back(std::move(*problem));
  return notes;
}

std::vector<LotMatch> coa_lot_matches(db::Connection& conn, const coa::FieldRecord& fields,
                                      const std::string& filename) {
  std::vector<LotMatch> out;
  // Holds lower-cased ids from both passes, so a suggestion for kr-7 is dropped once KR-7 has
  // matched by number.
  std::set<std::string> seen;
  const std::string cert_lot = fields.has("cdmo_lot_number") ? fields.text("cdmo_lot_number") : "";
  if (!cert_lot.empty()) {
    for (auto& r : conn.execute("SELECT * FROM v_lot WHERE cdmo_lot_number IS NOT NULL ORDER BY lot_id").fetchall()) {
      // Matched here and not in the query, because coa::same_lot decides which spellings of a
      // number are equal.
      if (!coa::same_lot(cert_lot, r.get("cdmo_lot_number").text_or_empty())) continue;
      // The id has to be read before the next line moves the row away.
      seen.insert(text::lower(r.get("lot_id").text_or_empty()));
      out.push_back({std::move(r).to_map(), true, {"same batch number"}});
    }
  }
  for (const auto& s : coa::suggest_lots(conn, fields, filename)) {
    const std::string id = s.lot.get("lot_id").text_or_empty();
    if (s.score < 0.5 || seen.count(text::lower(id))) continue;
    // The suggestion is looked up again in v_lot for its full row, and one that isn't there is
    // passed over.
    auto full = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(id)}).fetchone();
    if (!full) continue;
    seen.insert(text::lower(id));
    out.push_back({std::move(*full).to_map(), false, s.why});
  }
  return out;
}

}  // namespace kr::lots
