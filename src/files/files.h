// kr::files: the document store. Every file people attach to a record (COAs
// on lots, receipts, packing photos, payment proofs, tax-exempt
// certificates, custom COAs, signed research-use agreements) is checked here
// and written under a name made here; nothing the sender supplies is
// trusted. The content type follows from the extension, confirmed by the
// file's first bytes, and only PDF, PNG, JPEG, WebP and GIF may ever be
// shown inside the browser.
//
// A store is a root folder; each stored file lies one folder below it, as
// "<folder-slug>/<sha12>-<name-slug>". The other headers of this module
// file by kind (kinds.h), open, check and size stored files (access.h), keep
// the logos (logos.h) and hold COAs for lots not made yet (staging.h).
//
// Everything here may run on several request threads at once and takes no
// lock: each write goes to a temporary name of its own and is renamed into
// place, so a reader meets the old file or the new, never half of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::web {
class UploadedFile;
}

namespace kr::files {

namespace fs = std::filesystem;

// A refused file. Its message is plain English for the operator, shown
// unchanged. Errors of the file system are never turned into this.
class UploadError : public kr::Error {
 public:
  using kr::Error::Error;
};

// ---- the folders ----

inline constexpr const char* PROOF_FOLDER = "Payment proofs";
inline constexpr const char* TAX_CERT_FOLDER = "Tax certificates";
inline constexpr const char* CUSTOM_COA_FOLDER = "Custom COAs";
inline constexpr const char* RUO_FOLDER = "Research-use agreements";

// Every folder the module writes into.
struct Roots {
  fs::path store;       // COAs, a folder per lot (the default root)
  fs::path receipt;     // receipts and purchase invoices, a folder per month
  fs::path proof;       // receipt / "Payment proofs", a folder per order
  fs::path tax_cert;    // receipt / "Tax certificates", per customer
  fs::path custom_coa;  // receipt / "Custom COAs", per customer
  fs::path ruo;         // receipt / "Research-use agreements", per customer
  fs::path photo;       // packing photos, a folder per order
  fs::path staging;     // data folder / "COA staging" (staging.h)
  fs::path branding;    // data folder / "branding" (logos.h)

  // The folders kr::paths worked out at start-up.
  static Roots from_paths();
  // The layout of one data folder with the document folders beside its
  // files: `data`/COAs, `data`/Receipts, `data`/Packing photos, and the
  // staging and branding folders in it.
  static Roots in_data_folder(const fs::path& data);
  // Every folder from the three document folders and the data folder (the
  // four named folders inside the receipts folder).
  static Roots with(fs::path store, fs::path receipt, fs::path photo, fs::path data);
};

// The roots in force: made from kr::paths on first use, and again once the
// paths were worked out afresh (paths::load), unless UseRoots chose them.
std::shared_ptr<const Roots> roots();

// Puts other roots in force for as long as it lives (tests and the
// developer tool), then the earlier ones again. Set before other threads
// use the store.
class UseRoots {
 public:
  explicit UseRoots(Roots r);
  ~UseRoots();
  UseRoots(const UseRoots&) = delete;
  UseRoots& operator=(const UseRoots&) = delete;

 private:
  std::shared_ptr<const Roots> before_;
  bool before_chosen_;
};

// ---- the tables ----

// The largest document taken, in bytes (25 MiB); exactly this size is taken.
inline constexpr uint64_t MAX_BYTES = 26214400;

struct Kind {
  const char* ext;   // lower case, with its dot
  const char* mime;  // the type served
  bool inline_ok;    // may be shown inside the browser
};
// The accepted kinds, in their order.
extern const std::vector<Kind> ALLOWED;
// The row of an extension, or none.
const Kind* allowed_kind(std::string_view ext);

struct Magic {
  const char* ext;
  std::vector<std::string_view> starts;  // the file begins with one of these
};
// The first bytes each kind must begin with; .txt, .csv and .eml have none.
extern const std::vector<Magic> MAGIC;

// ---- what a store is given and gives back ----

// An upload: the sender's name (may be absent, empty, or carry folder parts
// with either slash) and a way to read all of its bytes. read() is called
// at most once, and only after the name has passed.
struct Upload {
  std::optional<std::string> filename;
  std::function<std::string()> read;
};
// A file posted in a form (its temporary file must outlive the upload).
Upload posted(const web::UploadedFile& file);
// A file on disk offered under `filename` (a held file filed again).
Upload on_disk(fs::path path, std::optional<std::string> filename);
// Bytes already in memory (a document fetched from a link).
Upload in_memory(std::optional<std::string> filename, std::string bytes);

// What a successful store gives: the file columns of every table of
// stored files.
struct Record {
  std::string filename;     // the sender's name, cleaned by plain_name
  std::string stored_name;  // relative to the root, "/" between its two parts
  std::string mime;
  int64_t size_bytes = 0;
  std::string sha256;                 // 64 lower-case hex digits
  std::optional<std::string> lot_id;  // save() only: the lot id as typed
  // filename, stored_name, mime, size_bytes, sha256, then lot_id when set.
  Map to_map() const;
};

// ---- names ----

// The name without any folder part (either slash), blanks and leading dots
// stripped; "file" when nothing is left.
std::string plain_name(std::optional<std::string_view> name);
// Only ASCII letters, digits, ".", "_" and "-": every other run becomes one
// "-", "-", "." and "_" are stripped from both ends, then the first 80
// characters; `fallback` when nothing is left. Never "." or "..", never
// beginning with a dot.
std::string _slug(std::optional<std::string_view> text, std::string_view fallback = "file");
// The extension of the part after the last "/", lower case with its dot
// (".pdf"); empty when there is none (".pdf" alone has none). A name ending
// in "." has the extension ".".
std::string ext_of(std::optional<std::string_view> filename);
// Whether a stored file of this name may be shown inside the browser.
bool is_inline_safe(std::optional<std::string_view> filename);
// The accepted extensions sorted and joined with "," (a file input's accept).
std::string allowed_accept();
// Whether `data` begins as files of kind `ext` do (kinds without a MAGIC row
// always pass).
bool _looks_right(std::string_view ext, std::string_view data);

// ---- the validating write ----

// Checks `upload` and writes it into `root` (empty: the COA root), in the
// folder made from `folder`. Refusals, each an UploadError decided before
// anything is created: no name, an extension not ALLOWED (checked before
// the bytes are read), an empty file, a file over MAX_BYTES, bytes that do
// not match the extension. A file already at the target (same digest, same
// name) is replaced. File-system errors reach the caller unchanged.
Record store_upload(std::string_view folder, const Upload& upload, const fs::path& root = {});

}  // namespace kr::files
