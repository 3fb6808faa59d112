// The staged certificates: holding, finishing the reading, the form's view
// and the filing.
#include "lots/staged.h"

#include <fstream>
#include <sstream>

#include "calc/stock/coa_read.h"
#include "coa/lot_match.h"
#include "coa/pdf_text.h"
#include "coa/problems.h"
#include "coa/reader.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "files/files.h"
#include "files/kinds.h"
#include "files/staging.h"
#include "helpers/helpers.h"
#include "lots/coa_values.h"
#include "lots/errors.h"
#include "lots/proposals.h"
#include "lots/reading.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

// A document not judged a certificate gives an empty map, so each later lookup in it finds none
// and neither the form nor the filing takes a value from it.
Value fields_of(const coa::ReadResult& r) { return r.is_coa ? Value::from_json(r.fields.to_json()) : Value(Map{}); }

Value note_of(const coa::ReadResult& r) { return r.note ? Value(*r.note) : Value(); }

// Gives none for anything that is not a map as well as for a missing key, so calls can be nested:
// the batch lookup in _staged_view reads "value" inside "cdmo_lot_number" even when the
// certificate has no such entry.
Value get(const Value& m, const char* key) {
  return m.is_map() && m.as_map().contains(key) ? m.as_map().get(key) : Value();
}

// Binary mode keeps the bytes as they are on every platform. An empty file gives an empty string:
// the stream only marks itself failed, which is not looked at here.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw kr::Error("Couldn't read " + p.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A document the reading left unread, past its bounds, is not held: it
// goes, and its message is the refusal.
void refuse_too_large(const std::string& held, const coa::ReadResult& r) {
  if (!r.too_large) return;
  // Let go before the throw, because the throw leaves the caller at once and no later step there
  // would drop the file.
  files::discard_staged(held);
  throw LotError(r.note.value_or(coa::TOO_LARGE));
}

}  // namespace

// A file wins over a link when both are given, and the link is then never fetched. The document is
// held first and read second, since the reading works on the held file's path.
std::string _stage_coa(const std::optional<files::Upload>& upload, const std::string& url_typed) {
  const std::string url = text::strip(url_typed);
  Value source;
  files::Record rec;
  try {
    if (upload && upload->filename) {
      rec = files::stage(*upload);
    } else if (!url.empty()) {
      coa_fetch::Fetched got = coa_fetch::fetch(url);
      // The address kept is the one the fetch reports, not the one typed. An uploaded file never
      // gets here, so its source stays none.
      source = Value(text::cut(got.source_url, SOURCE_URL_MAX));
      rec = files::stage(files::in_memory(got.filename, std::move(got.data)));
    } else {
      throw LotError("Choose the COA file, or paste its link.");
    }
  } catch (const coa_fetch::FetchError& e) {
    throw LotError(std::string("Couldn't use that COA: ") + e.what());
  } catch (const files::UploadError& e) {
    throw LotError(std::string("Couldn't use that COA: ") + e.what());
  }
  const auto path = files::staged_path(rec.stored_name);
  std::optional<coa::ReadResult> result;
  if (path) result = _read_coa(path->string(), rec.mime);
  // Comes before the info is written, so a document let go for its size leaves by the throw and
  // gets no info.
  if (result) refuse_too_large(rec.stored_name, *result);
  Map info;
  info.set("filename", Value(rec.filename));
  info.set("source_url", source);
  info.set("mime", Value(rec.mime));
  // No result yet, or no held path to read, is recorded as still reading; that mark is what makes
  // _finish_staged pick the document up later.
  info.set("reading", Value(!result.has_value()));
  info.set("fields", result ? fields_of(*result) : Value(Map{}));
  info.set("note", result ? note_of(*result) : Value());
  files::set_staged_info(rec.stored_name, Value(info));
  return rec.stored_name;
}

// Can be called repeatedly: while no result is in, nothing is written and the next call tries
// again. Once the completed info is stored with reading false, a call given that info returns it
// at the first line.
std::optional<Value> _finish_staged(const std::string& held, const Value& info) {
  if (!info.is_map() || info.as_map().empty() || !get(info, "reading").truthy()) return info;
  const auto path = files::staged_path(held);
  if (!path) return info;  // gone meanwhile: the caller finds it gone
  const auto result = _read_coa(path->string(), get(info, "mime").text_or_empty());
  if (!result) return std::nullopt;
  refuse_too_large(held, *result);
  // Starts from a copy of the old info, so filename, source_url and mime carry over and only the
  // three reading results change.
  Map done = info.as_map();
  done.set("reading", Value(false));
  done.set("fields", fields_of(*result));
  done.set("note", note_of(*result));
  files::set_staged_info(held, Value(done));
  return Value(done);
}

std::optional<Map> _staged_view(db::Connection& conn, const std::string& held_name, const std::string& sku) {
  const auto info = files::staged_info(held_name);
  if (!info || !info->is_map()) return std::nullopt;
  Value fields = get(*info, "fields");
  if (!fields.is_map()) fields = Value(Map{});
  std::optional<double> strength;
  // Without a sku, or with one no product has, the strength stays none and the problems below are
  // worked out without it.
  if (!sku.empty())
    if (auto row = conn.execute("SELECT strength_mg_per_vial FROM products WHERE sku = ?", {Value(sku)}).fetchone())
      strength = helpers::num_or_none((*row)[0]);
  const std::string batch = get(get(fields, "cdmo_lot_number"), "value").text_or_empty();
  List existing;
  // A certificate without a batch number matches no lot, so the lots are not gone through at all.
  if (!batch.empty()) {
    // coa::same_lot, with the batch's two forms worked out once: a lot
    // number's normal form is its own normal form again.
    const std::string plain = coa::norm(batch), scan = coa::norm_scan(plain);
    for (const auto& row : conn.execute("SELECT lot_id, cdmo_lot_number FROM lots WHERE cdmo_lot_number IS NOT NULL")) {
      const std::string raw = row["cdmo_lot_number"].text_or_empty();
      if (raw.empty()) continue;
      const std::string n = coa::norm(raw);
      // Either form is enough for a match. Both sides go through norm before norm_scan, so like is
      // compared with like.
      if (plain == n || scan == coa::norm_scan(n)) existing.push_back(row["lot_id"]);
    }
  }
  // Worked out anew for each view rather than kept in the held info, because they depend on the
  // strength of the product chosen on the form.
  List issues;
  for (const auto& p : coa::problems(field_record(fields), strength))
    issues.push_back(Value(Map{{"level", Value(p.level)}, {"field", Value(p.field)}, {"text", Value(p.text)}}));
  return Map{
      {"name", Value(held_name)}, {"filename", get(*info, "filename")}, {"source_url", get(*info, "source_url")},
      {"fields", fields},         {"issues", Value(std::move(issues))}, {"existing", Value(std::move(existing))}};
}

// The lot already exists, so a certificate that has gone or is refused comes back as an outcome
// with a message rather than as a throw. The document and its rows are committed first, and the
// values read from it are written after that.
FiledCoa _file_staged_coa(db::Connection& conn, const std::string& lot_id, const std::string& held_name) {
  FiledCoa out;
  const auto info = files::staged_info(held_name);
  const auto path = files::staged_path(held_name);
  if (!info || !info->is_map() || !path) {
    out.outcome = FiledCoa::Outcome::gone;
    out.message = "The COA read earlier is no longer waiting (they're kept for a day). Add it from the lot page.";
    return out;
  }
  files::Record rec;
  try {
    rec = files::save(lot_id, files::in_memory(get(*info, "filename").text_or_empty(), read_bytes(*path)));
  } catch (const files::UploadError& e) {
    out.outcome = FiledCoa::Outcome::refused;
    out.message = std::string("The lot was created, but its COA couldn't be filed: ") + e.what();
    return out;
  }
  Map row = rec.to_map();
  row.set("doc_type", Value("COA"));
  row.set("uploaded_at", Value(clock::now_iso()));
  row.set("source_url", get(*info, "source_url"));
  const int64_t doc_id = db::insert(conn, "coa_files", row);
  // A lot that already has a coa row keeps it untouched, its flag_status included; only a lot
  // without one gets the new row.
  conn.execute(
      "INSERT INTO coa (lot_id, flag_status) SELECT ?, 'Clean' WHERE NOT EXISTS (SELECT 1 FROM coa WHERE "
      "lot_id = ?)",
      {Value(lot_id), Value(lot_id)});
  // The commit comes before the held copy goes: a stop between the two leaves a spare held copy,
  // where the other order could leave the certificate in neither place.
  conn.commit();
  files::discard_staged(held_name);

  // Read from the info loaded at the top, which is still in memory although the held copy has been
  // let go.
  Value fields = get(*info, "fields");
  if (!fields.is_map()) fields = Value(Map{});
  Map lot;
  if (auto found = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    lot = found->to_map();
  const std::optional<double> strength = helpers::num_or_none(lot.get("strength"));
  std::vector<ChosenValue> chosen;
  for (const auto& field : coa::FIELD_MAP) {
    if (!field.coa_column) continue;
    Value value;
    // A field with a column on the lot takes the lot's own figure whatever the certificate says.
    // Any other field needs an entry whose confidence reaches the threshold, and an entry without
    // a confidence is left out.
    if (field.lots_column) {
      value = lot.get(field.lots_column);
    } else {
      const Value entry = get(fields, field.key);
      const auto conf = helpers::num_or_none(get(entry, "confidence"));
      if (entry.is_map() && conf && *conf >= vocab::COA_AUTOFILL_CONFIDENCE)
        value = calc::coa_value(field.kind, get(entry, "value"), field.key, strength);
    }
    if (!value.is_none()) chosen.emplace_back(&field, value);
  }
  _write_coa_values(conn, lot_id, chosen,
                    text::fill("Filled in from {} when the lot was created on {}: ", {rec.filename, clock::today()}));
  out.outcome = FiledCoa::Outcome::filed;
  out.filename = rec.filename;
  out.doc_id = doc_id;
  out.fields = fields;
  out.strength = strength;
  return out;
}

}  // namespace kr::lots
