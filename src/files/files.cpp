/*
 * Turns an upload into a checked file on disk plus a record of it, and keeps the set of folders
 * such files go to. An upload is a name and a deferred read, so store_upload can refuse a bad name
 * or extension before loading a byte, then tests the content, and only then makes a folder and
 * writes. The roots in force are a shared snapshot behind one mutex, which UseRoots swaps and
 * later puts back.
 */
#include "files/files.h"

#include <algorithm>
#include <mutex>

#include "core/crypto.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "files/internal/disk.h"
#include "paths/paths.h"
#include "web/app.h"
#include "web/http.h"

namespace kr::files {

// ---- the folders ----

Roots Roots::with(fs::path store, fs::path receipt, fs::path photo, fs::path data) {
  Roots r;
  r.store = std::move(store);
  // The four joins come before the move of receipt below, which leaves that path with unspecified
  // content.
  r.proof = receipt / PROOF_FOLDER;
  r.tax_cert = receipt / TAX_CERT_FOLDER;
  r.custom_coa = receipt / CUSTOM_COA_FOLDER;
  r.ruo = receipt / RUO_FOLDER;
  r.receipt = std::move(receipt);
  r.photo = std::move(photo);
  r.staging = data / "COA staging";
  r.branding = data / "branding";
  return r;
}

Roots Roots::from_paths() {
  Roots r = with(paths::coa_dir(), paths::receipt_dir(), paths::photo_dir(), paths::data_dir());
  r.branding = paths::branding_dir();
  return r;
}

Roots Roots::in_data_folder(const fs::path& data) {
  return with(data / "COAs", data / "Receipts", data / "Packing photos", data);
}

namespace {
std::mutex roots_mu;
std::shared_ptr<const Roots> roots_now;
bool roots_chosen = false;   // by a UseRoots, not made from the paths
uint64_t roots_made_at = 0;  // paths::load_count() when made from the paths
}  // namespace

std::shared_ptr<const Roots> roots() {
  std::lock_guard lock(roots_mu);
  // Rebuilt on first use and whenever the load count has moved, but not while a UseRoots choice
  // stands. Callers keep their own shared_ptr, so a rebuild doesn't pull a Roots from under them.
  if (!roots_chosen && (!roots_now || roots_made_at != paths::load_count())) {
    roots_now = std::make_shared<const Roots>(Roots::from_paths());
    roots_made_at = paths::load_count();
  }
  return roots_now;
}

UseRoots::UseRoots(Roots r) {
  std::lock_guard lock(roots_mu);
  // Nested uses must end in reverse order, since each puts back what it found. If nothing was made
  // yet, before_ is null and the next roots() after the end builds from the paths.
  before_ = roots_now;
  before_chosen_ = roots_chosen;
  roots_now = std::make_shared<const Roots>(std::move(r));
  roots_chosen = true;
}

UseRoots::~UseRoots() {
  std::lock_guard lock(roots_mu);
  roots_now = before_;
  roots_chosen = before_chosen_;
}

// ---- the tables ----

const std::vector<Kind> ALLOWED = {
    {".pdf", "application/pdf", true},
    {".png", "image/png", true},
    {".jpg", "image/jpeg", true},
    {".jpeg", "image/jpeg", true},
    {".webp", "image/webp", true},
    {".gif", "image/gif", true},
    {".tif", "image/tiff", false},
    {".tiff", "image/tiff", false},
    {".txt", "text/plain", false},
    {".csv", "text/csv", false},
    {".eml", "message/rfc822", false},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
};

const Kind* allowed_kind(std::string_view ext) {
  for (const auto& k : ALLOWED)
    if (ext == k.ext) return &k;
  return nullptr;
}

using namespace std::string_view_literals;

// The sv suffix keeps the NUL inside the TIFF marks; as plain C strings they would end early and
// match too much.
const std::vector<Magic> MAGIC = {
    {".pdf", {"%PDF-"sv}},
    {".png", {"\x89PNG\r\n\x1a\n"sv}},
    {".jpg", {"\xff\xd8\xff"sv}},
    {".jpeg", {"\xff\xd8\xff"sv}},
    {".gif", {"GIF87a"sv, "GIF89a"sv}},
    {".tif", {"II*\0"sv, "MM\0*"sv}},
    {".tiff", {"II*\0"sv, "MM\0*"sv}},
    {".webp", {"RIFF"sv}},
    {".docx", {"PK\x03\x04"sv}},
    {".xlsx", {"PK\x03\x04"sv}},
};

// ---- uploads ----

Upload posted(const web::UploadedFile& file) {
  std::optional<std::string> name;
  if (!file.filename().empty()) name = file.filename();
  return Upload{std::move(name), [path = file.path()] { return internal::read_whole(path); }};
}

Upload on_disk(fs::path path, std::optional<std::string> filename) {
  return Upload{std::move(filename), [path = std::move(path)] { return internal::read_whole(path); }};
}

Upload in_memory(std::optional<std::string> filename, std::string bytes) {
  // Copies of the Upload share this one buffer, while each read() returns a string of its own.
  auto held = std::make_shared<std::string>(std::move(bytes));
  return Upload{std::move(filename), [held] { return *held; }};
}

Map Record::to_map() const {
  Map m;
  m.set("filename", filename);
  m.set("stored_name", stored_name);
  m.set("mime", mime);
  m.set("size_bytes", size_bytes);
  m.set("sha256", sha256);
  if (lot_id) m.set("lot_id", *lot_id);
  return m;
}

// ---- names ----

std::string plain_name(std::optional<std::string_view> name) {
  std::string_view s = name.value_or("");
  size_t cut = s.find_last_of("/\\");
  if (cut != std::string_view::npos) s.remove_prefix(cut + 1);
  // Blanks go first so the dots are reached, then again for those the dots hid: " .. a.pdf"
  // becomes ".. a.pdf", " a.pdf", then "a.pdf".
  std::string out = text::strip(text::lstrip(text::strip(s), "."));
  return out.empty() ? "file" : out;
}

std::string _slug(std::optional<std::string_view> text, std::string_view fallback) {
  // Bytes, not characters: every byte outside the set is replaced, so
  // nothing but ASCII (and no stray byte of a broken sequence) reaches disk.
  static const re::Pattern others("[^A-Za-z0-9._-]+", re::BYTES);
  std::string s = others.sub("-", text::strip(text.value_or("")));
  // "../Lot 7 (b)" is "..-Lot-7-b-" here and "Lot-7-b" after the strip; a text of dots alone is
  // left empty and takes the fallback.
  s = text::strip(s, "-._");
  if (s.size() > 80) s.resize(80);
  return s.empty() ? std::string(fallback) : s;
}

std::string ext_of(std::optional<std::string_view> filename) {
  std::string_view s = filename.value_or("");
  size_t slash = s.rfind('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) return "";
  // "a.pdf" gives ".pdf", but ".pdf" and "..pdf" have at most dots before the last one and give
  // none.
  if (s.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return "";
  return text::lower(s.substr(dot));
}

bool is_inline_safe(std::optional<std::string_view> filename) {
  const Kind* k = allowed_kind(ext_of(filename));
  return k && k->inline_ok;
}

namespace {
std::vector<std::string> sorted_exts() {
  std::vector<std::string> exts;
  for (const auto& k : ALLOWED) exts.emplace_back(k.ext);
  std::sort(exts.begin(), exts.end());
  return exts;
}
}  // namespace

std::string allowed_accept() { return text::join(sorted_exts(), ","); }

bool _looks_right(std::string_view ext, std::string_view data) {
  for (const auto& m : MAGIC) {
    if (ext != m.ext) continue;
    bool begins =
        std::any_of(m.starts.begin(), m.starts.end(), [&](std::string_view s) { return data.starts_with(s); });
    if (!begins) return false;
  }
  // RIFF opens other formats too, such as WAV, so bytes 8 to 11 must name this one. The size test
  // must come first: substr throws when it starts past the end.
  if (ext == ".webp") return data.size() >= 12 && data.substr(8, 4) == "WEBP";
  return true;
}

// ---- the validating write ----

Record store_upload(std::string_view folder, const Upload& upload, const fs::path& root_in) {
  const fs::path root = root_in.empty() ? roots()->store : root_in;
  if (!upload.filename || text::strip(*upload.filename).empty()) throw UploadError("No file was selected.");
  Record rec;
  rec.filename = plain_name(*upload.filename);
  // Taken from the cleaned name: ".pdf" has become "pdf" by now and is refused as extension-less.
  const std::string ext = ext_of(rec.filename);
  const Kind* kind = allowed_kind(ext);
  if (!kind) {
    throw UploadError(text::fill("{} files are not accepted. Allowed: {}.",
                                 {ext.empty() ? "Extension-less" : ext, text::join(sorted_exts(), ", ")}));
  }
  // The later steps all use this one copy, so the bytes written are the bytes that were checked
  // and hashed.
  const std::string data = upload.read();
  if (data.empty()) throw UploadError("That file is empty.");
  if (data.size() > MAX_BYTES) {
    // 27787264 bytes reads as 26.5 MB: both figures divide by 1048576.
    throw UploadError(
        text::fill("That file is {} MB; the limit is {} MB.",
                   {num::fixed(static_cast<double>(data.size()) / 1048576.0, 1), std::to_string(MAX_BYTES / 1048576)}));
  }
  if (!_looks_right(ext, data)) {
    throw UploadError(
        text::fill("The contents of that file do not look like a {} document. It may be renamed or "
                   "corrupt \u2014 check it before filing it.",
                   {ext.substr(1)}));
  }
  rec.sha256 = crypto::sha256_hex(data);
  const std::string dir = _slug(folder, "unfiled");
  // The digest part keeps different contents sent under one name apart; "COA 12.pdf" ends as the
  // first 12 digits and "-COA-12.pdf".
  const std::string name = rec.sha256.substr(0, 12) + "-" + _slug(rec.filename, "file");
  internal::make_folders(root / dir);
  std::error_code ec;
  // Asked before the write, after which the name exists either way. symlink_status doesn't follow
  // links, so a dangling link counts as standing.
  const bool stood = fs::exists(fs::symlink_status(root / dir / name, ec));
  internal::write_whole(root / dir / name, data);
  rec.stored_name = dir + "/" + name;
  // Listed for the request, so a rollback later in it takes the file away
  // again; a file that stood before belongs to whoever wrote it first.
  if (!stood) web::note_stored_file(root, rec.stored_name);
  rec.mime = kind->mime;
  rec.size_bytes = static_cast<int64_t>(data.size());
  return rec;
}

}  // namespace kr::files
