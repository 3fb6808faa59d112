// Update from spreadsheet: an edited workbook or a set of CSV files is
// uploaded, waits in the data folder claimed by its uploader, and is shown
// compared with the data after a trial run; Apply then runs it for real as
// a merge or a replace, after a snapshot of the database.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

#include "backups/backups.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "exchange/roundtrip/roundtrip.h"
#include "pages/data/routes.h"
#include "site/tables.h"
#include "web/pending.h"

namespace kr::pages::routes_data {

using web::Request;
using web::Response;
namespace fs = std::filesystem;
namespace rt = kr::roundtrip;

namespace {

constexpr const char* DATA_KIND = "data";

const char* const NO_FILE = "Choose a workbook (.xlsx) or CSV files to upload.";
const char* const TOO_LARGE = "{} is larger than 25 MB.";
const char* const NOT_A_BOOK =
    "That does not look like an .xlsx workbook or CSV files. Upload one workbook, or CSV files only.";
const char* const UNREADABLE =
    "That file couldn't be read. It may be damaged, or not an Excel workbook (.xlsx) or CSV files. Save it again "
    "from Excel and upload it.";
const char* const AS_DOWNLOADED =
    "Nothing was changed: this is the workbook as it was downloaded, with nothing typed into it, and only cells you "
    "edit in it count. The data has changed since it was downloaded ({} record{}: {}{}), so this file doesn't match "
    "it, and uploading it doesn't undo those changes. To go back to how things were, restore the snapshot taken "
    "before the change on Backups (one is saved before every spreadsheet upload is applied), or type the old values "
    "into a fresh download and upload that.";
const char* const MATCHES = "That matches the current data — nothing to change.";
const char* const GONE = "The uploaded workbook is no longer available. Upload it again.";
const char* const NOT_YOURS =
    "Someone else has uploaded a file since you looked at this one, so nothing was changed. Upload yours again to "
    "see what it would change.";
const char* const NOTHING_TO_CHANGE = "Nothing to change.";
const char* const MORE_ERRORS = "…and {} more rows weren't added (the review page listed them).";
// The most row errors an apply flashes one by one.
constexpr size_t ERRORS_SHOWN = 8;

Response refuse(Request& req, const std::string& message) {
  req.refused = true;
  web::flash(req, message, "error");
  return Response::redirect(req.app().url_for("data_page"));
}

// A workbook is known by its first bytes, a zip's, never by its name.
bool starts_as_workbook(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  return in.gcount() == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == '\x03' && head[3] == '\x04';
}

bool csv_name(const std::string& name) {
  const std::string low = text::lower(name);
  return text::ends_with(low, ".csv") || text::ends_with(low, ".txt");
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw rt::Error("the waiting upload can't be opened");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The waiting CSV files as the reader takes them. The stored text is
// already decoded, so the reader's own decoding finds UTF-8 and keeps it.
std::vector<rt::CsvFile> csv_files(const std::string& stored) {
  auto arr = json::parse(stored);
  if (!arr || !arr->is_array()) throw rt::Error("the waiting CSV files are not a list");
  std::vector<rt::CsvFile> files;
  for (const auto& item : *arr) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("text") ||
        !item["text"].is_string())
      throw rt::Error("a waiting CSV file has no name or text");
    rt::CsvFile f{item["name"].get<std::string>(), item["text"].get<std::string>(), std::nullopt};
    if (item.contains("table") && item["table"].is_string()) f.tab = item["table"].get<std::string>();
    files.push_back(std::move(f));
  }
  return files;
}

Value texts(const std::vector<std::string>& items) {
  List out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return Value(std::move(out));
}

// The comparison as the page shows it: per tab its display entries only
// (the rows it points at stay behind).
Value preview_value(const rt::DiffResult& d) {
  Map out;
  for (const auto& t : d.tabs) {
    List changed;
    for (const auto& c : t.changed) {
      Map cols;
      for (const auto& [col, pair] : c.changes)
        cols.set(col, Value(List{rt::value_of(pair.first), rt::value_of(pair.second)}));
      changed.emplace_back(List{Value(c.name), Value(std::move(cols))});
    }
    List removed, dups, renamed;
    for (const auto& r : t.removed) removed.emplace_back(r.name);
    for (const auto& c : t.dups) dups.emplace_back(List{Value(c.name), Value(c.id)});
    for (const auto& r : t.renamed) renamed.emplace_back(List{Value(r.name), rt::value_of(r.old_id)});
    out.set(t.tab, Value(Map{{"key", Value(t.key)},
                             {"label", Value(t.label)},
                             {"new", texts(t.new_names)},
                             {"changed", Value(std::move(changed))},
                             {"removed", Value(std::move(removed))},
                             {"unchanged", Value(t.unchanged)},
                             {"gone", Value(t.gone)},
                             {"dups", Value(std::move(dups))},
                             {"twice", texts(t.twice)},
                             {"renamed", Value(std::move(renamed))},
                             {"foreign", Value(t.foreign)}}));
  }
  return Value(std::move(out));
}

Value tables_order() {
  List out;
  for (const auto& t : rt::ROUNDTRIP_TABLES) out.emplace_back(t.table);
  return Value(std::move(out));
}

// "Replace applied. Orders — 2 added, 1 updated · Payments — 3 added"
std::string applied_text(const std::string& mode, const rt::ApplySummary& s) {
  std::vector<std::string> parts;
  for (const auto& tab : rt::ROUNDTRIP_TABLES) {
    auto it = std::find_if(s.tables.begin(), s.tables.end(), [&](const auto& e) { return e.first == tab.table; });
    if (it == s.tables.end()) continue;
    const rt::TabSummary& e = it->second;
    std::vector<std::string> bits;
    if (e.added) bits.push_back(std::to_string(e.added) + " added");
    if (e.updated) bits.push_back(std::to_string(e.updated) + " updated");
    if (e.removed) bits.push_back(std::to_string(e.removed) + " removed");
    if (!bits.empty()) parts.push_back(e.label + " — " + text::join(bits, ", "));
  }
  std::string word = mode;
  word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return text::fill("{} applied. {}", {word, parts.empty() ? "No row changes." : text::join(parts, " · ")});
}

}  // namespace

std::optional<std::pair<rt::UploadData, rt::Notes>> _read_pending(const Request& req) {
  const fs::path book = web::_pending_upload_path(req);
  std::error_code ec;
  if (fs::exists(book, ec)) return rt::read_workbook(book);
  const fs::path csv = web::_pending_csv_path(req);
  if (!fs::exists(csv, ec)) return std::nullopt;
  return rt::read_csvs(csv_files(read_all(csv)));
}

Response data_page(Request& req) {
  List tabs;
  for (const auto& t : rt::ROUNDTRIP_TABLES) tabs.emplace_back(List{Value(t.table), Value(rt::label(t.table))});
  return req.app().render(
      req, "data.html",
      Map{{"tables_order", Value(List{})}, {"ai_prompt", Value(rt::AI_PROMPT)}, {"tabs", Value(std::move(tabs))}});
}

Response data_upload(Request& req) {
  std::vector<const web::UploadedFile*> files;
  for (const auto& f : req.files())
    if (f->field() == "workbook" && !f->filename().empty()) files.push_back(f.get());
  if (files.empty()) return refuse(req, NO_FILE);

  db::Connection& c = req.conn();
  // Nothing of this request's is left open while the lock is awaited: the
  // claim commits this connection anyway.
  c.commit();
  std::unique_lock lock(web::pending_lock(DATA_KIND));
  web::_clear_pending(req);
  for (const web::UploadedFile* f : files)
    // The upload is already on disk: its size says it, nothing is read.
    if (f->size() > static_cast<uint64_t>(site::DATA_MAX_BYTES))
      return refuse(req, text::fill(TOO_LARGE, {f->filename()}));

  const fs::path folder = web::_pending_upload_path(req).parent_path();
  fs::create_directories(folder);
  if (std::all_of(files.begin(), files.end(), [](const auto* f) { return csv_name(f->filename()); })) {
    const std::string picked = req.form().value("csv_table");
    const bool one = files.size() == 1 && !picked.empty() && rt::is_tab(picked);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const web::UploadedFile* f : files)
      list.push_back({{"name", text::valid_utf8_or_replaced(f->filename())},
                      {"table", one ? nlohmann::ordered_json(picked) : nlohmann::ordered_json(nullptr)},
                      {"text", rt::csv_text(f->read())}});
    web::write_private(web::_pending_csv_path(req), {json::dumps(list)});
  } else if (files.size() == 1 && starts_as_workbook(files.front()->path())) {
    web::write_private(web::_pending_upload_path(req), {files.front()->read()});
  } else {
    return refuse(req, NOT_A_BOOK);
  }
  web::_pending_claim(req, DATA_KIND);

  std::optional<std::pair<rt::UploadData, rt::Notes>> read;
  try {
    read = _read_pending(req);
    if (!read) throw rt::Error("the waiting upload is gone");
  } catch (const std::exception& e) {
    web::_clear_pending(req);
    // The reader's reason, never a cell's text.
    log::warning("upload couldn't be read: " + log::repr(e));
    return refuse(req, UNREADABLE);
  }
  auto& [data, notes] = *read;

  rt::DiffResult d = rt::diff(c, data);
  if (!rt::has_changes(d)) {
    // Still under the lock: the slot cleared is this upload's, never a
    // newer one's.
    web::_clear_pending(req);
    lock.unlock();
    const auto [n, named] = rt::changed_since(c, data);
    const std::string tail = notes.empty() ? std::string() : " " + text::join(notes, " ");
    if (n > 0)
      web::flash(req,
                 text::fill(AS_DOWNLOADED, {std::to_string(n), n == 1 ? "" : "s", text::join(named, ", "),
                                            static_cast<size_t>(n) > named.size() ? ", …" : ""}) +
                     tail,
                 "warn");
    else
      web::flash(req, MATCHES + tail, "warn");
    return Response::redirect(req.app().url_for("data_page"));
  }
  lock.unlock();
  Value preview = preview_value(d);
  auto [problems, adds] = rt::check(c, data);
  return req.app().render(req, "data.html",
                          Map{{"preview", std::move(preview)},
                              {"notes", texts(notes)},
                              {"problems", texts(problems)},
                              {"adds", Value(rt::totals_map(adds))},
                              {"tables_order", tables_order()}});
}

Response data_apply(Request& req) {
  const std::string mode = req.form().value("mode") == "replace" ? "replace" : "merge";
  db::Connection& c = req.conn();
  c.commit();
  std::unique_lock lock(web::pending_lock(DATA_KIND));
  // Read before the claim is looked at, so with nothing waiting everyone
  // hears the same thing. A file that can't be read now is unexpected: it
  // stays, and the error page answers.
  auto read = _read_pending(req);
  if (!read) return refuse(req, GONE);
  if (!web::_pending_mine(req, DATA_KIND)) return refuse(req, NOT_YOURS);
  auto& data = read->first;
  if (!rt::has_changes(rt::diff(c, data))) {
    web::_clear_pending(req);
    web::flash(req, NOTHING_TO_CHANGE, "warn");
    return Response::redirect(req.app().url_for("data_page"));
  }
  // A snapshot that can't be taken stops the apply before any row is
  // written: its error goes on to the error page.
  backups::snapshot(text::fill("before {} import", {mode}));
  const rt::ApplySummary summary = rt::apply(c, data, mode);
  web::_clear_pending(req);
  lock.unlock();

  web::flash(req, applied_text(mode, summary), "ok");
  for (size_t i = 0; i < summary.errors.size() && i < ERRORS_SHOWN; ++i) web::flash(req, summary.errors[i], "warn");
  if (summary.errors.size() > ERRORS_SHOWN)
    web::flash(req, text::fill(MORE_ERRORS, {std::to_string(summary.errors.size() - ERRORS_SHOWN)}), "warn");
  return Response::redirect(req.app().url_for("data_page"));
}

}  // namespace kr::pages::routes_data
