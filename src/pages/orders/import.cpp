// The shipments import page.
#include "pages/orders/import.h"

#include <filesystem>

#include "core/crypto.h"
#include "core/text.h"
#include "db/db.h"
#include "shipping/match.h"
#include "shipping/shipments.h"
#include "site/tables.h"
#include "web/pending.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

constexpr const char* KIND = "tracking";

Response render(Request& req, Map ctx) { return req.app().render(req, "shipping_import.html", std::move(ctx)); }

// A posted column: ASCII digits naming one of the `width` headers.
std::optional<int> column_of(const std::string& posted, size_t width) {
  // Anything but digits leaves the field unmapped, so a blank choice in the form needs no case of
  // its own in the caller.
  if (!text::is_ascii_digits(posted)) return std::nullopt;
  // Leading zeros go before the length is judged: "007" becomes "7". For "000" the search finds
  // nothing, and the min cuts at the end of the string, which gives an empty string that counts as
  // 0 below.
  std::string digits = posted.substr(std::min(posted.find_first_not_of('0'), posted.size()));
  // Nine digits make at most 999999999, so neither stoul nor the cast to int can overflow on what
  // a browser posts.
  if (digits.size() > 9) return std::nullopt;
  const size_t n = digits.empty() ? 0 : std::stoul(digits);
  if (n >= width) return std::nullopt;
  return static_cast<int>(n);
}

List text_list(const std::vector<std::string>& cells) {
  List out;
  out.reserve(cells.size());
  for (const auto& c : cells) out.emplace_back(c);
  return out;
}

}  // namespace

Response shipping_import(Request& req) {
  if (req.method != "POST") return render(req, Map{{"stage", Value("upload")}});
  db::Connection& c = req.conn();
  const web::MultiDict& form = req.form();
  const std::filesystem::path pending = web::_pending_tracking(req);
  const std::string here = req.app().url_for("shipping_import");
  // Ends the request without touching the database. The redirect is followed by a GET, so the
  // person lands on the upload stage with the message.
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return Response::redirect(here);
  };

  // A file is optional here: the preview's later posts, with a new column choice or `apply`, send
  // none and work on the pending file kept from the upload.
  const web::UploadedFile* upload = req.file("file");
  if (upload && !upload->filename().empty()) {
    // The size is tested before read() and before the pending file is replaced, so an oversized
    // upload leaves the earlier pending file as it was.
    if (upload->size() > static_cast<uint64_t>(site::TRACKING_MAX_BYTES))
      return refuse("That file is larger than 10 MB.");
    std::filesystem::create_directories(pending.parent_path());
    // One token goes both into the pending file and into the claim. Comparing the two at `apply`
    // shows whether the file just read is still the one this person uploaded.
    const std::string token = crypto::token_urlsafe(16);
    web::write_pending(pending, {upload->filename(), token, upload->read()});
    web::_pending_claim(req, KIND, token);
  }

  // A fresh upload is read back from disk as well, so a new file and a later post take the same
  // path from here on.
  std::optional<web::PendingFile> file = web::read_pending(pending);
  if (!file) {
    // A header that can't be read counts as no file at all.
    web::_safe_unlink(pending);
    return refuse("Choose the shipments file to read.");
  }

  shipping::Table table;
  try {
    table = shipping::read_table(file->name, file->bytes);
  } catch (const std::exception& e) {
    return refuse(std::string("That file couldn't be read (") + e.what() + "). Save it as CSV or Excel and try again.");
  }
  if (table.headers.empty() || table.rows.empty()) return refuse("That file has no rows to read.");

  shipping::Columns cols = shipping::detect_columns(table.headers);
  if (!form.value("remap").empty()) {
    // The guesses are dropped as a whole. A field posted without a usable column stays unmapped
    // and doesn't fall back to what was detected.
    cols.clear();
    for (const auto& f : shipping::FIELDS())
      if (auto col = column_of(form.value("col_" + std::string(f.key)), table.headers.size()))
        cols[std::string(f.key)] = *col;
  }
  const bool overwrite = !form.value("overwrite").empty();
  // The same results feed both outcomes: `apply` writes them, otherwise they're shown as the
  // preview.
  const std::vector<shipping::MatchResult> results = shipping::match_rows(c, table.rows, cols, overwrite);

  if (!form.value("apply").empty()) {
    // The latest upload, and the very file read above, must be this person's.
    if (!web::_pending_mine(req, KIND) || !web::_pending_is(req, KIND, file->token))
      return refuse(
          "Someone else has read a shipments file since you looked at this one, so nothing was changed. Choose yours "
          "again.");
    // Without a tracking column nothing is written. The message is flashed and control falls
    // through to the preview, where the column can be picked.
    if (cols.count("tracking")) {
      db::_write_lock(c);
      const std::vector<std::string> written = shipping::apply_rows(c, results);
      c.commit();
      // Removed only after the commit, so if writing the rows or committing throws, the pending
      // file is still there for another try.
      web::_safe_unlink(pending);
      if (!written.empty())
        web::flash(req,
                   std::to_string(written.size()) + " order" + (written.size() == 1 ? "" : "s") + " updated from " +
                       file->name + " (tracking and postage).",
                   "ok");
      else
        web::flash(req, "Nothing new to add from " + file->name + ".", "warn");
      return Response::redirect(req.app().url_for("shipping_page") + "#recent");
    }
    web::flash(req, "Pick which column holds the tracking number.", "error");
  }

  Map counts;
  List shown;
  shown.reserve(results.size());
  for (const auto& r : results) {
    // The first row of a status finds no entry and starts from 0, so three rows with one status
    // count 1, 2, 3.
    const Value* had = counts.find(r.status);
    counts.set(r.status, Value((had ? had->as_int() : 0) + 1));
    shown.push_back(r.to_value());
  }
  Map col_map;
  List fields;
  for (const auto& f : shipping::FIELDS()) {
    // Only mapped fields get an entry, while `fields` lists them all, so the page can offer a
    // choice for the unmapped ones too.
    if (auto it = cols.find(f.key); it != cols.end()) col_map.set(std::string(f.key), Value(it->second));
    fields.emplace_back(Map{{"key", Value(f.key)}, {"label", Value(f.label)}});
  }
  List sample;
  // At most the first three rows are shown; a file with two rows gives two.
  for (size_t i = 0; i < table.rows.size() && i < 3; ++i) sample.emplace_back(text_list(table.rows[i]));
  return render(req, Map{{"stage", Value("preview")},
                         {"name", Value(file->name)},
                         {"headers", Value(text_list(table.headers))},
                         {"cols", Value(std::move(col_map))},
                         {"fields", Value(std::move(fields))},
                         {"results", Value(std::move(shown))},
                         {"counts", Value(std::move(counts))},
                         {"overwrite", Value(overwrite)},
                         {"sample", Value(std::move(sample))}});
}

}  // namespace kr::pages::routes_orders
