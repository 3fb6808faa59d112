/*
 * Builds two zip archives in memory, one of lot documents and one of receipts, and hands each back
 * as a string of bytes. For each row a folder and file name are worked out and made distinct from
 * the paths already used, then the stored file is read. The row goes into the manifest with its
 * archive path, or with the missing marker when no bytes came back. The manifest and the read-me
 * depend on what was found, so they are added only after the loop over the rows.
 */
#include "exchange/exporter/archives.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "core/clock.h"
#include "core/num.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/prefix.h"
#include "files/access.h"
#include "files/files.h"
#include "paths/paths.h"
#include "sheet/sheet.h"

namespace kr::exporter {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole file under `root`, or none when its name leads outside the
// store or it can't be opened or read.
std::optional<std::string> read_stored(const std::string& stored_name, const fs::path& root) {
  fs::path path;
  try {
    path = files::path_of(stored_name, root);
  } catch (const files::UploadError&) {
    // A name that path_of refuses counts the same as a missing file, so one bad row doesn't stop
    // the archive.
    return std::nullopt;
  }
  std::error_code ec;
  // With an error_code a failed lookup answers false instead of throwing, and a folder is turned
  // away here as well.
  if (stored_name.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The name split at its last dot: base, and the extension with its dot.
std::pair<std::string, std::string> split_ext(const std::string& name) {
  // "coa.v2.pdf" splits into "coa.v2" and ".pdf"; without a dot the extension is empty, so a
  // counter lands at the very end, as in "scan-2".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// A manifest of `columns`, each line through the formula guard.
class Manifest {
 public:
  // The header row is written on construction, so a manifest without documents still has its
  // column names.
  explicit Manifest(std::vector<std::string> columns) : columns_(std::move(columns)), w_(out_), safe_(w_) {
    safe_.writerow(std::vector<sheet::Cell>(columns_.begin(), columns_.end()));
  }
  void add(const Map& row, const std::string& archive_path) {
    std::vector<sheet::Cell> line;
    // The archive path comes from the caller because it is decided during the build; the other
    // columns are copied from the row as recorded, even for a document that wasn't found.
    for (const auto& c : columns_)
      line.push_back(c == "archive_path" ? sheet::Cell(archive_path) : sheet::cell_of(row.get(c)));
    safe_.writerow(line);
  }
  std::string text() const { return out_.str(); }

 private:
  // The order of these members matters: they are built from top to bottom, w_ writes into out_ and
  // safe_ writes through w_.
  std::vector<std::string> columns_;
  std::ostringstream out_;
  sheet::CsvWriter w_;
  sheet::SafeCsv safe_;
};

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::time_t now_t() { return std::chrono::system_clock::to_time_t(clock::now()); }

// Room for the archive of these stored files: their sizes on disk, what
// deflate may add to bytes that don't compress, and the headers.
size_t room_for(const List& rows, const fs::path& root) {
  // Starts above zero because the manifest and the read-me need room too, and they aren't among
  // the rows.
  size_t total = 64 * 1024;
  for (const Value& v : rows) {
    std::error_code ec;
    uintmax_t n = 0;
    try {
      n = fs::file_size(files::path_of(v.as_map().get("stored_name").text_or_empty(), root), ec);
    } catch (const files::UploadError&) {
      continue;
    }
    // A file of 1,000,000 bytes adds 1,000,000 + 2,000 + 1,024 = 1,003,024. A file whose size
    // can't be read adds nothing. The sum is only an estimate: too low a figure costs a
    // reallocation, not the archive.
    if (!ec) total += static_cast<size_t>(n) + static_cast<size_t>(n) / 500 + 1024;
  }
  return total;
}

// One archive built in memory: the documents in order, then the manifest
// and the read-me. The archive grows with the documents: room is made for
// them once, so it is never copied while it grows.
class Building {
 public:
  Building(const List& rows, const fs::path& root) { sink_.reserve(room_for(rows, root)); }
  void add(const std::string& path, const std::string& bytes) { zip_.add_bytes(path, bytes, now_); }
  // Uses the object up: the sink's string is moved out, so nothing may be added afterwards. The
  // zip must be finished before the bytes are taken, or the central directory would be lacking.
  std::string finish(const Manifest& manifest, const std::vector<std::string>& readme) && {
    zip_.add_bytes("MANIFEST.csv", manifest.text(), now_);
    zip_.add_bytes("README.txt", crlf_lines(readme), now_);
    zip_.finish();
    return std::move(sink_).take();
  }

 private:
  // sink_ must stay declared before zip_, which keeps a reference to it. For the same reason a
  // copied Building would still write into the first one's sink.
  archive::MemorySink sink_;
  archive::ZipWriter zip_{sink_};
  // Read once, so all entries of one archive carry the same time.
  std::time_t now_ = now_t();
};

}  // namespace

// "LOT 12/#A" becomes "LOT-12-A": the space gives one dash, and "/#" is a single run that gives
// one more. The bytes of a non-ASCII letter fail the test one by one and so also end up as one
// dash. Different lots can share a folder ("A/1" and "A 1" both give "A-1"), so callers must
// compare whole paths, not just names within a lot.
std::string lot_folder(std::string_view lot_id) {
  std::string out;
  bool gap = false;
  for (const char ch : lot_id) {
    const bool keep =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || is_digit(ch) || ch == '.' || ch == '_' || ch == '-';
    if (!keep) {
      if (!gap) out += '-';
      gap = true;
      continue;
    }
    out += ch;
    gap = false;
  }
  // Trimming the dots means that "." or ".." never comes out as a folder; both give "unfiled".
  // Once a first character to keep is found, the search from the end must find one too.
  const size_t first = out.find_first_not_of("-._");
  if (first == std::string::npos) return "unfiled";
  return out.substr(first, out.find_last_not_of("-._") - first + 1);
}

std::string month_folder(std::string_view date) {
  // The length is tested first, so the indexing stays in range for a short or empty date.
  // "2024-03-15" gives "2024-03" and "15/03/2024" gives "undated"; only digits and the dash are
  // checked, not whether the month exists.
  if (date.size() >= 7 && is_digit(date[0]) && is_digit(date[1]) && is_digit(date[2]) && is_digit(date[3]) &&
      date[4] == '-' && is_digit(date[5]) && is_digit(date[6]))
    return std::string(date.substr(0, 7));
  return "undated";
}

CoaArchive coa_documents_zip(db::Connection& conn) {
  CoaArchive out;
  // The order decides who keeps the plain name when two files of a lot share one: the earlier
  // upload does, and later ones get a number.
  const List rows = conn.execute("SELECT * FROM v_coa_file ORDER BY lot_id, uploaded_at").fetchall_values();
  out.count = static_cast<int64_t>(rows.size());
  Manifest manifest({"lot_id", "sku", "doc_type", "filename", "archive_path", "mime", "size_bytes", "sha256",
                     "uploaded_at", "uploaded_by", "flag_status", "current_lot_status", "notes"});
  std::set<std::string> used;
  std::vector<std::string> warning;
  const fs::path root = files::roots()->store;
  Building zip(rows, root);
  for (const Value& v : rows) {
    const Map& row = v.as_map();
    const std::string lot = row.get("lot_id").text_or_empty();
    const std::string folder = lot_folder(lot);
    const std::string name = files::plain_name(row.get("filename").text_or_empty());
    std::string path = "documents/" + folder + "/" + name;
    // With "coa.pdf" taken, the next ones become "coa-2.pdf" and "coa-3.pdf". Each try starts
    // again from the plain name, so the numbers don't pile up.
    for (int n = 2; used.contains(path); ++n) {
      const auto [base, ext] = split_ext(name);
      path = "documents/" + folder + "/" + base + "-" + std::to_string(n) + ext;
    }
    // Reserved before the file is read: a missing document keeps its name.
    used.insert(path);
    if (auto bytes = read_stored(row.get("stored_name").text_or_empty(), root)) {
      zip.add(path, *bytes);
    } else {
      out.missing.push_back(v);
      // A document filed under no lot is listed under the folder it would
      // have had.
      warning.push_back("  " + (lot.empty() ? std::string("unfiled") : lot) + " / " +
                        row.get("filename").text_or_empty());
      // From here on path only feeds the manifest; the name reserved above stays in the set.
      path = MISSING_FROM_STORE;
    }
    manifest.add(row, path);
  }
  std::vector<std::string> readme{company(conn) + " — COA document archive",
                                  clock::now_iso(),
                                  "",
                                  std::string(RUO_NOTICE),
                                  "",
                                  "MANIFEST.csv lists every document with the SHA-256 recorded when it was",
                                  "uploaded, so this archive can be verified against the app at any time."};
  if (!out.missing.empty()) {
    readme.push_back("");
    readme.push_back("WARNING: " + std::to_string(out.missing.size()) +
                     " indexed document(s) were not found in the store and");
    readme.push_back("are listed in the manifest as '(missing from store)':");
    readme.insert(readme.end(), warning.begin(), warning.end());
  }
  out.bytes = std::move(zip).finish(manifest, readme);
  return out;
}

// Works like the COA archive, except that a clash is settled with the row's id first, and a name
// is taken only once its file has been read.
ReceiptsArchive receipts_zip(const List& rows) {
  ReceiptsArchive out;
  Manifest manifest({"receipt_date", "doc_type", "vendor", "amount", "reference", "lot_id", "expense_id", "filename",
                     "archive_path", "size_bytes", "sha256", "uploaded_at", "notes"});
  std::set<std::string> used;
  double total = 0;
  const fs::path root = files::roots()->receipt;
  Building zip(rows, root);
  for (const Value& v : rows) {
    const Map& row = v.as_map();
    const std::string folder = month_folder(row.get("receipt_date").text_or_empty());
    const std::string name = files::plain_name(row.get("filename").text_or_empty());
    std::string path = "receipts/" + folder + "/" + name;
    if (used.contains(path)) {
      // The row id first; a counter after it only when that name is taken
      // too, so no two entries ever share a name.
      const auto [base, ext] = split_ext(name);
      // If "bill.pdf" is taken, the receipt with id 7 becomes "bill-7.pdf", and "bill-7-2.pdf" if
      // that is taken as well.
      const std::string stem = "receipts/" + folder + "/" + base + "-" + row.get("id").str();
      path = stem + ext;
      for (int n = 2; used.contains(path); ++n) path = stem + "-" + std::to_string(n) + ext;
    }
    if (auto bytes = read_stored(row.get("stored_name").text_or_empty(), root)) {
      zip.add(path, *bytes);
      // Done only after a successful read, so a missing receipt leaves its name free for a later
      // one.
      used.insert(path);
    } else {
      out.missing.push_back(v);
      path = MISSING_FROM_STORE;
    }
    // The amount counts even when the receipt's file is missing, matching the document count in
    // the read-me, which is also taken from the rows. An amount that isn't a number adds nothing.
    const Value amount = row.get("amount");
    if (amount.is_number()) total += amount.as_real();
    manifest.add(row, path);
  }
  std::vector<std::string> readme{
      std::string(paths::APP_NAME) + " — purchase invoices & receipts",
      clock::now_iso(),
      "",
      std::to_string(rows.size()) + " document(s), " + num::fixed_grouped(total, 2) + " in recorded amounts.",
      "",
      "Files are foldered by month (receipts/YYYY-MM/). MANIFEST.csv lists each",
      "one with its date, vendor, amount, reference, what it was linked to in the",
      "app, and the SHA-256 recorded when it was uploaded.",
      "",
      "Amounts are as written on the documents, for reference; the ledger of",
      "record is the app's expense ledger and lot costs."};
  if (!out.missing.empty()) {
    readme.push_back("");
    readme.push_back("WARNING: " + std::to_string(out.missing.size()) +
                     " indexed receipt(s) were not found in the Receipts folder");
    readme.push_back("and are listed in the manifest as '(missing from store)'.");
  }
  out.bytes = std::move(zip).finish(manifest, readme);
  return out;
}

}  // namespace kr::exporter
