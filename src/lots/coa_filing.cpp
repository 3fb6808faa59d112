// Filing COA documents on an existing lot: held, uploaded or fetched.
#include "lots/coa_filing.h"

#include <algorithm>

#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "files/access.h"
#include "files/kinds.h"
#include "files/staging.h"
#include "lots/internal/filing.h"
#include "lots/proposals.h"
#include "lots/staged.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace internal {

// The lot is part of the match, so the same file may be stored on two different lots. If several
// rows match, the lowest id wins. Callers ask after files::save, because the hash comes from the
// record it returns.
std::optional<db::Row> same_bytes(db::Connection& conn, const std::string& lot_id, const std::string& sha256) {
  return conn
      .execute("SELECT id, filename, stored_name FROM coa_files WHERE lot_id = ? AND sha256 = ? ORDER BY id LIMIT 1",
               {Value(lot_id), Value(sha256)})
      .fetchone();
}

// Comparing the names covers a save that came back with the name the existing row already holds:
// deleting that file would leave the row with nothing behind it.
void drop_copy(const files::Record& rec, const db::Row& existing) {
  if (existing["stored_name"].text_or_empty() != rec.stored_name) files::delete_file(rec.stored_name);
}

// `extra` is applied last, so a key in it would replace the record's own value, lot_id or
// uploaded_at. Doesn't commit: the caller does, together with the COA summary.
int64_t insert_document(db::Connection& conn, const std::string& lot_id, const files::Record& rec, Map extra) {
  Map row = rec.to_map();
  row.set("lot_id", Value(lot_id));
  row.set("uploaded_at", Value(clock::now_iso()));
  for (auto& [k, v] : extra) row.set(k, std::move(v));
  return db::insert(conn, "coa_files", row);
}

}  // namespace internal

namespace {

using internal::drop_copy;
using internal::insert_document;
using internal::same_bytes;
using internal::text_or_none;

// Test and insert are one statement, and a lot that has a coa row keeps it untouched, whatever its
// flag. That makes it harmless to call after each filing. The caller commits.
void make_summary(db::Connection& conn, const std::string& lot_id) {
  conn.execute(
      "INSERT INTO coa (lot_id, flag_status) SELECT ?, 'Clean' WHERE NOT EXISTS (SELECT 1 FROM coa WHERE lot_id = ?)",
      {Value(lot_id), Value(lot_id)});
}

// Gives none when `m` isn't a map or lacks the key, so held info with parts missing reads as blank
// values.
Value get(const Value& m, const char* key) {
  return m.is_map() && m.as_map().contains(key) ? m.as_map().get(key) : Value();
}

}  // namespace

// Gives back the column's text, not what was typed. Lot ids match without letter case, so ab-1 may
// find AB-1, and it is the stored spelling that must go into the file store and the new rows.
std::optional<std::string> stored_lot_id(db::Connection& conn, const std::string& typed) {
  if (typed.empty()) return std::nullopt;
  auto row = conn.execute("SELECT lot_id FROM lots WHERE lot_id = ?", {Value(typed)}).fetchone();
  if (!row) return std::nullopt;
  return (*row)[0].text_or_empty();
}

std::optional<Map> product_row(db::Connection& conn, const std::string& sku) {
  auto row = conn.execute("SELECT * FROM products WHERE sku = ?", {Value(sku)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

List coa_add_lots(db::Connection& conn) {
  return conn.execute("SELECT lot_id, product_name, cdmo_lot_number FROM v_lot ORDER BY lot_id").fetchall_values();
}

// The list is searched letter for letter, so a listed type posted in different case becomes Other.
std::string doc_type_of(const std::string& posted) {
  if (posted.empty()) return "COA";
  const auto& types = vocab::COA_DOC_TYPES;
  return std::find(types.begin(), types.end(), posted) != types.end() ? posted : "Other";
}

bool read_into_lot(const std::string& doc_type) { return doc_type == "COA" || doc_type == "Retest"; }

HeldFiling file_held_coa(db::Connection& conn, const std::string& held, const std::string& lot_choice,
                         const std::string& doc_type, const std::string& uploaded_by) {
  HeldFiling out;
  const auto info = files::staged_info(held);
  const auto path = files::staged_path(held);
  // The outcome is still its default, gone.
  if (!info || !info->is_map() || !path) return out;
  const auto lot_id = stored_lot_id(conn, lot_choice);
  if (!lot_id) {
    out.outcome = HeldFiling::Outcome::no_lot;
    return out;
  }
  out.lot_id = *lot_id;
  files::Record rec;
  try {
    // The document store gets a file of its own while the held one stays where it is, so a refusal
    // leaves the held COA to be filed again.
    rec = files::save(*lot_id, files::on_disk(*path, get(*info, "filename").text_or_empty()));
  } catch (const files::UploadError& e) {
    out.outcome = HeldFiling::Outcome::refused;
    out.message = e.what();
    return out;
  }
  // The file has to be saved before this test, since its hash is known only from the record.
  // doc_id stays 0 for a match, unlike in fetch_document, which gives the existing row's id.
  if (auto existing = same_bytes(conn, *lot_id, rec.sha256)) {
    drop_copy(rec, *existing);
    files::discard_staged(held);
    out.outcome = HeldFiling::Outcome::already;
    out.filename = (*existing)["filename"].text_or_empty();
    return out;
  }
  out.doc_id = insert_document(conn, *lot_id, rec,
                               Map{{"doc_type", Value(doc_type)},
                                   {"uploaded_by", text_or_none(uploaded_by)},
                                   {"source_url", get(*info, "source_url")}});
  make_summary(conn, *lot_id);
  // The commit comes before the held COA is discarded: if it throws, the held file is still there
  // for another try.
  conn.commit();
  files::discard_staged(held);
  out.outcome = HeldFiling::Outcome::filed;
  out.filename = rec.filename;
  const Value fields = get(*info, "fields");
  // A reading that is absent or isn't a map is passed on as an empty map, so field_record gets a
  // map in either case.
  out.fields = field_record(fields.is_map() ? fields : Value(Map{}));
  return out;
}

UploadedDocs upload_documents(db::Connection& conn, const std::string& lot_id,
                              const std::vector<files::Upload>& uploads, const std::string& doc_type,
                              const std::string& uploaded_by, const std::string& notes) {
  UploadedDocs out;
  // Rows inserted earlier in this loop are seen by same_bytes before the commit, as they are on
  // the same connection. Example: files A, B and a renamed copy of A give two stored names, two
  // ids and one skipped message that names A's stored file name.
  for (const auto& upload : uploads) {
    const std::string posted = upload.filename.value_or("");
    files::Record rec;
    try {
      rec = files::save(lot_id, upload);
    } catch (const files::UploadError& e) {
      out.skipped.push_back(text::fill("{}: {}", {posted, e.what()}));
      continue;
    }
    if (auto existing = same_bytes(conn, lot_id, rec.sha256)) {
      drop_copy(rec, *existing);
      out.skipped.push_back(
          text::fill("{}: identical to {} already on this lot", {posted, (*existing)["filename"].text_or_empty()}));
      continue;
    }
    out.new_ids.push_back(insert_document(conn, lot_id, rec,
                                          Map{{"doc_type", Value(doc_type)},
                                              {"uploaded_by", text_or_none(uploaded_by)},
                                              {"notes", text_or_none(notes)}}));
    out.stored.push_back(rec.filename);
  }
  // When each file was skipped the lot gets no summary, so a failed upload doesn't put it in the
  // COA list.
  if (!out.stored.empty()) make_summary(conn, lot_id);
  // One commit for the whole batch: the document rows and the summary appear to other connections
  // together.
  conn.commit();
  return out;
}

FetchedDoc fetch_document(db::Connection& conn, const std::string& lot_id, const std::string& url,
                          const std::string& doc_type, const std::string& uploaded_by, const std::string& notes) {
  FetchedDoc out;
  files::Record rec;
  std::string source;
  try {
    // The other server decides how long the fetch takes, so no read may stay open across it.
    db::let_go_of_reads();
    coa_fetch::Fetched got = coa_fetch::fetch(url);
    // Records the link the fetch reports, not `url` as it was passed in.
    source = text::cut(got.source_url, SOURCE_URL_MAX);
    // The bytes are moved out of `got` here, so its data can't be used after this line.
    rec = files::save(lot_id, files::in_memory(got.filename, std::move(got.data)));
  } catch (const coa_fetch::FetchError& e) {
    out.message = e.what();
    return out;
  } catch (const files::UploadError& e) {
    out.message = e.what();
    return out;
  }
  // This comes after the fetch because only the bytes can tell: the same document may be reached
  // through different links.
  if (auto existing = same_bytes(conn, lot_id, rec.sha256)) {
    drop_copy(rec, *existing);
    out.outcome = FetchedDoc::Outcome::already;
    out.doc_id = (*existing)["id"].as_int();
    out.filename = (*existing)["filename"].text_or_empty();
    return out;
  }
  out.doc_id = insert_document(conn, lot_id, rec,
                               Map{{"doc_type", Value(doc_type)},
                                   {"uploaded_by", text_or_none(uploaded_by)},
                                   {"notes", text_or_none(notes)},
                                   {"source_url", Value(source)}});
  make_summary(conn, lot_id);
  conn.commit();
  out.outcome = FetchedDoc::Outcome::stored;
  out.filename = rec.filename;
  return out;
}

}  // namespace kr::lots
