// A certificate held for a new lot: holding, finishing its reading, the
// form's view of it and its filing.
#include "lots/held.h"

#include <fstream>
#include <sstream>

#include "calc/coa_read.h"
#include "coa/lot_match.h"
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
#include "lots/proposals.h"
#include "lots/reading.h"
#include "site/tables.h"
#include "web/app.h"

namespace kr::lots {

namespace {

// A document not judged a certificate gets an empty map, so the form and the filing find no values
// in it, though its note is still kept.
Value fields_of(const coa::ReadResult& r) { return r.is_coa ? Value::from_json(r.fields.to_json()) : Value(Map{}); }

Value note_of(const coa::ReadResult& r) { return r.note ? Value(*r.note) : Value(); }

std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

// Anything that isn't a map, or lacks the key, gives none, so lookups can be nested without a
// check at each level.
Value get(const Value& m, const char* key) {
  return m.is_map() && m.as_map().contains(key) ? m.as_map().get(key) : Value();
}

// Binary mode keeps the bytes as they were held, with no line-end conversion on platforms that do
// one.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw kr::Error("Couldn't read " + p.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<std::string> _stage_coa(web::Request& req) {
  const web::UploadedFile* upload = nullptr;
  for (const auto& f : req.files())
    if (f->field() == "document") {
      // The pointer borrows from the request's own file list, and only the first `document` part
      // counts. If that part has no file name, the link is tried next.
      upload = f.get();
      break;
    }
  const std::string url = text::strip(req.form().value("url"));
  Value source;
  files::Record rec;
  try {
    // A named file wins over a link when the form carries both; the link is then neither fetched
    // nor recorded as the source.
    if (upload && !upload->filename().empty()) {
      rec = files::stage(files::posted(*upload));
    } else if (!url.empty()) {
      coa_fetch::Fetched got = coa_fetch::fetch(url);
      // The address kept is the one the fetch reports, not the text typed. It is taken before the
      // data is moved out of `got` into the store.
      source = Value(text::cut(got.source_url, SOURCE_URL_MAX));
      rec = files::stage(files::in_memory(got.filename, std::move(got.data)));
    } else {
      web::flash(req, "Choose the COA file, or paste its link.", "error");
      return std::nullopt;
    }
  } catch (const coa_fetch::FetchError& e) {
    web::flash(req, std::string("Couldn't use that COA: ") + e.what(), "error");
    return std::nullopt;
  } catch (const files::UploadError& e) {
    web::flash(req, std::string("Couldn't use that COA: ") + e.what(), "error");
    return std::nullopt;
  }
  const auto path = files::staged_path(rec.stored_name);
  std::optional<coa::ReadResult> result;
  // No result here isn't an error: the info is then written with `reading` true and empty fields,
  // and _finish_staged completes it on a later call.
  if (path) result = _read_coa(path->string(), rec.mime);
  Map info;
  info.set("filename", Value(rec.filename));
  info.set("source_url", source);
  info.set("mime", Value(rec.mime));
  info.set("reading", Value(!result.has_value()));
  info.set("fields", result ? fields_of(*result) : Value(Map{}));
  info.set("note", result ? note_of(*result) : Value());
  files::set_staged_info(rec.stored_name, Value(info));
  return rec.stored_name;
}

std::optional<Value> _finish_staged(const std::string& held, const Value& info) {
  // Info that is already complete comes back as it is, so calling this again after the reading is
  // in costs no second reading.
  if (!info.is_map() || info.as_map().empty() || !get(info, "reading").truthy()) return info;
  const auto path = files::staged_path(held);
  if (!path) return info;  // gone meanwhile: the caller finds it gone
  const auto result = _read_coa(path->string(), text_of(get(info, "mime")));
  if (!result) return std::nullopt;
  // Working on a copy keeps the file name, source and mime type written by _stage_coa; only the
  // three reading keys change.
  Map done = info.as_map();
  done.set("reading", Value(false));
  done.set("fields", fields_of(*result));
  done.set("note", note_of(*result));
  // Writing the completed info back clears the `reading` mark on the held file too, which is what
  // makes later calls return at the first test.
  files::set_staged_info(held, Value(done));
  return Value(done);
}

web::Response _reading_page(web::Request& req, const std::string& filename, const std::string& back) {
  Map ctx{{"filename", Value(filename)}, {"back", back.empty() ? Value() : Value(back)}};
  return req.app().render(req, "coa_reading.html", std::move(ctx));
}

std::optional<Map> _staged_view(db::Connection& conn, const std::string& held_name, const std::string& sku) {
  const auto info = files::staged_info(held_name);
  if (!info || !info->is_map()) return std::nullopt;
  Value fields = get(*info, "fields");
  if (!fields.is_map()) fields = Value(Map{});
  // Without a SKU, a product row or a numeric strength this stays none, and the certificate's
  // problems are worked out without a strength.
  std::optional<double> strength;
  if (!sku.empty())
    if (auto row = conn.execute("SELECT strength_mg_per_vial FROM products WHERE sku = ?", {Value(sku)}).fetchone())
      strength = helpers::num_or_none((*row)[0]);
  // The batch comes from the reading whatever its confidence, since it only looks for existing
  // lots here and is not stored.
  const std::string batch = text_of(get(get(fields, "cdmo_lot_number"), "value"));
  List existing;
  if (!batch.empty()) {
    // coa::same_lot, with the batch's two forms worked out once: a lot
    // number's normal form is its own normal form again.
    const std::string plain = coa::norm(batch), scan = coa::norm_scan(plain);
    for (const auto& row : conn.execute("SELECT lot_id, cdmo_lot_number FROM lots WHERE cdmo_lot_number IS NOT NULL")) {
      const std::string raw = text_of(row["cdmo_lot_number"]);
      if (raw.empty()) continue;
      const std::string n = coa::norm(raw);
      // The scan form of the lot's number is worked out only when the plain forms differ. Either
      // match is enough to list the lot.
      if (plain == n || scan == coa::norm_scan(n)) existing.push_back(row["lot_id"]);
    }
  }
  List issues;
  for (const auto& p : coa::problems(field_record(fields), strength))
    issues.push_back(Value(Map{{"level", Value(p.level)}, {"field", Value(p.field)}, {"text", Value(p.text)}}));
  return Map{
      {"name", Value(held_name)}, {"filename", get(*info, "filename")}, {"source_url", get(*info, "source_url")},
      {"fields", fields},         {"issues", Value(std::move(issues))}, {"existing", Value(std::move(existing))}};
}

void _file_staged_coa(web::Request& req, db::Connection& conn, const std::string& lot_id,
                      const std::string& held_name) {
  const auto info = files::staged_info(held_name);
  const auto path = files::staged_path(held_name);
  // Both the info and the file must still be there. This is tested before anything is written, so
  // a held certificate that is gone leaves no row behind.
  if (!info || !info->is_map() || !path) {
    web::flash(req, "The COA read earlier is no longer waiting (they're kept for a day). Add it from the lot page.",
               "warn");
    return;
  }
  files::Record rec;
  try {
    // The store gets the held bytes under the original file name, not under the held name, so the
    // lot's document keeps the name it came with.
    rec = files::save(lot_id, files::in_memory(text_of(get(*info, "filename")), read_bytes(*path)));
  } catch (const files::UploadError& e) {
    web::flash(req, std::string("The lot was created, but its COA couldn't be filed: ") + e.what(), "error");
    return;
  }
  Map row = rec.to_map();
  row.set("doc_type", Value("COA"));
  row.set("uploaded_at", Value(clock::now_iso()));
  row.set("source_url", get(*info, "source_url"));
  const int64_t doc_id = db::insert(conn, "coa_files", row);
  // The summary row is added only when the lot has none, so an existing summary and its flag
  // status stay untouched.
  conn.execute(
      "INSERT INTO coa (lot_id, flag_status) SELECT ?, 'Clean' WHERE NOT EXISTS (SELECT 1 FROM coa WHERE "
      "lot_id = ?)",
      {Value(lot_id), Value(lot_id)});
  conn.commit();
  // The held copy goes only after the commit. If an insert or the commit throws, the held
  // certificate is still there.
  files::discard_staged(held_name);

  Value fields = get(*info, "fields");
  if (!fields.is_map()) fields = Value(Map{});
  Map lot;
  // The lot is read back from the view for its strength and its own column values. Without a row
  // the map stays empty and the strength none.
  if (auto found = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    lot = found->to_map();
  const std::optional<double> strength = helpers::num_or_none(lot.get("strength"));
  std::vector<ChosenValue> chosen;
  for (const auto& field : coa::FIELD_MAP) {
    if (!field.coa_column) continue;
    Value value;
    if (field.lots_column) {
      // A field with a column on the lot takes the lot's value, so what was saved with the new lot
      // wins over the reading and no confidence test applies.
      value = lot.get(field.lots_column);
    } else {
      const Value entry = get(fields, field.key);
      const auto conf = helpers::num_or_none(get(entry, "confidence"));
      // The reading's value is used only from the threshold up, the threshold itself included. An
      // entry without a numeric confidence is left out, not assumed good.
      if (entry.is_map() && conf && *conf >= site::COA_AUTOFILL_CONFIDENCE)
        value = calc::coa_value(field.kind, get(entry, "value"), field.key, strength);
    }
    if (!value.is_none()) chosen.emplace_back(&field, value);
  }
  _write_coa_values(conn, lot_id, chosen,
                    text::fill("Filled in from {} when the lot was created on {}: ", {rec.filename, clock::today()}));
  const std::string review = req.app().url_for("coa_document_read", Map{{"doc_id", Value(doc_id)}});
  web::flash_html(
      req,
      Markup{text::fill("Filed {} with {}. <a href=\"{}\">Review the COA</a>.",
                        {text::escape_html(rec.filename), text::escape_html(lot_id), text::escape_html(review)})},
      "ok");
  // The problem note gets all the fields read, including those below the confidence threshold that
  // weren't recorded.
  _flash_coa_problems(req, fields, strength, doc_id);
}

}  // namespace kr::lots
