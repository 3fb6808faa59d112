/*
 * Stores an uploaded custom COA as a file plus a database row, removes such a file again, and
 * suggests matches for a held file from its name and, for a PDF, its text.
 */
#include "coa_share/custom.h"

#include "coa/pdf_text.h"
#include "core/clock.h"
#include "core/text.h"
#include "custom_coa/records.h"
#include "db/db.h"
#include "files/access.h"
#include "files/kinds.h"

namespace kr::coa_share {

int64_t add_custom_coa(db::Connection& conn, const files::Upload& upload, const Value& line_id, const Value& order_id,
                       const Value& customer_id, const std::optional<std::string>& who,
                       const std::optional<std::string>& notes) {
  // Comes first because it can throw: a bad link then leaves no file behind. It also supplies the
  // customer whose folder the file goes in.
  const custom_coa::Link link = custom_coa::resolve(conn, line_id, order_id, customer_id);
  const files::Record rec = files::save_custom_coa(link.customer_id.str(), upload);
  const std::string note = text::strip(notes.value_or(""));
  Map row{{"customer_id", link.customer_id},
          {"order_id", link.order_id},
          {"order_line_id", link.line_id},
          {"filename", Value(rec.filename)},
          {"stored_name", Value(rec.stored_name)},
          {"mime", Value(rec.mime)},
          {"size_bytes", Value(rec.size_bytes)},
          {"sha256", Value(rec.sha256)},
          {"uploaded_at", Value(clock::now_iso())},
          {"uploaded_by", who ? Value(*who) : Value()},
          {"notes", note.empty() ? Value() : Value(note)}};
  // The file is already on disk by now, while the row waits for the caller's commit; a rollback
  // takes back the row but not the file.
  return db::insert(conn, "custom_coa_files", row);
}

void drop_custom_file(const std::string& stored_name) { files::delete_file(stored_name, files::roots()->custom_coa); }

std::string _pdf_text(const std::filesystem::path& path) {
  return text::join(coa::plain_page_texts(path.string(), 2), " ");
}

std::vector<custom_coa::Hit> suggest_custom(db::Connection& conn, std::string_view filename,
                                            const std::optional<std::filesystem::path>& path, size_t limit) {
  std::string extra;
  // Only a PDF is opened for its text; otherwise `extra` stays empty and the name alone is
  // matched.
  if (path && text::ends_with(text::lower(path->string()), ".pdf")) extra = _pdf_text(*path);
  return custom_coa::suggest(conn, filename, extra, limit);
}

}  // namespace kr::coa_share
