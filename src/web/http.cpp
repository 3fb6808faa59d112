/*
 * Holds what one HTTP request brings and what is sent back for it. A Request splits and decodes
 * its target when built, then reads its body once, on first demand, sorting it into form values,
 * spooled uploads or a raw body; later calls use the stored result or get the same error again.
 * Bodies and uploads that go to disk share one spool folder and naming pattern, which the sweep
 * relies on to find leftovers. The database connection is also opened on first use and goes back
 * to the App no later than the request's end. Response builders set the body, type and headers
 * together, and the file answer works out conditional and range requests before choosing its
 * status.
 */
#include "web/http.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "core/crypto.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "web/app.h"
#include "web/multipart.h"
#include "web/session.h"

namespace kr::web {

namespace {

// The result of fclose is dropped here, so code that must know whether its bytes were written has
// to call fflush and check it before the pointer lets go, as read_body does.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Works in UTC throughout, since the text ends in a literal GMT. Time 0 gives "Thu, 01 Jan 1970
// 00:00:00 GMT".
std::string http_date(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The reverse of http_date. An empty or differently written date gives none, so a caller can pass
// a missing header straight in. timegm reads the fields as UTC, where mktime would shift them by
// the server's own time zone.
std::optional<time_t> parse_http_date(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end) return std::nullopt;
  return timegm(&tm);
}

}  // namespace

// The characters are taken as unsigned because tolower is undefined for negative values, which a
// plain char above 127 can be. Names differing only in case count as one key, so find and erase on
// Headers treat "ETag" and "etag" alike.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string last_forwarded(std::string_view value) {
  auto parts = text::split(std::string(value), ",");
  return parts.empty() ? std::string() : text::strip(parts.back());
}

bool is_loopback(std::string_view addr) {
  return text::starts_with(addr, "127.") || addr == "::1" || text::starts_with(addr, "::ffff:127.");
}

// ---- MultiDict ----

std::optional<std::string> MultiDict::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (k == name) return v;
  return std::nullopt;
}

// The fallback stands in only for an absent name: a field sent empty gives "", not the fallback.
std::string MultiDict::value(std::string_view name, const std::string& fallback) const {
  auto v = get(name);
  return v ? *v : fallback;
}

std::vector<std::string> MultiDict::getlist(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_)
    if (k == name) out.push_back(v);
  return out;
}

// The contains check is what keeps the first value, since a later set would replace it: a=1, b=2,
// a=3 becomes {a: 1, b: 2}.
Map MultiDict::to_map() const {
  Map m;
  for (const auto& [k, v] : items_)
    if (!m.contains(k)) m.set(k, v);
  return m;
}

// ---- UploadedFile ----

UploadedFile::UploadedFile(std::string field, std::string filename, std::string content_type, fs::path path)
    : field_(std::move(field)),
      filename_(std::move(filename)),
      content_type_(std::move(content_type)),
      path_(std::move(path)) {}

// Uses the error_code form of remove because a destructor must not throw. A file that save() has
// moved is left alone through kept_.
UploadedFile::~UploadedFile() {
  if (!kept_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}

// A file that can't be opened reads as an empty string; no error is raised.
std::string UploadedFile::read() const {
  std::ifstream in(path_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Tries a rename first, which moves no data but fails between file systems; then it copies and
// removes the original. If the copy throws, path_ and kept_ are still unchanged, so the destructor
// removes the temporary file as usual.
void UploadedFile::save(const fs::path& dest) {
  std::error_code ec;
  fs::rename(path_, dest, ec);
  if (ec) {
    fs::copy_file(path_, dest, fs::copy_options::overwrite_existing);
    fs::remove(path_, ec);
  }
  path_ = dest;
  kept_ = true;
}

// ---- the spool ----

namespace {

// Both the writer of temporary files in read_body and sweep_spool build on these two, so a changed
// pattern leaves files written under the former one unswept.
constexpr std::string_view SPOOL_PREFIX = "upload-";
constexpr std::string_view SPOOL_SUFFIX = ".part";

}  // namespace

fs::path spool_dir(const fs::path& data_dir) { return data_dir / ".incoming"; }

// A file goes when its last write is at or before the cutoff: with one hour at 12:00, one written
// at 10:59 goes and one written at 11:30 stays. A missing folder sets ec, so the loop never starts
// and the answer is 0.
size_t sweep_spool(const fs::path& data_dir, std::chrono::seconds older_than) {
  const fs::path dir = spool_dir(data_dir);
  const auto cutoff = fs::file_time_type::clock::now() - older_than;
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!text::starts_with(name, SPOOL_PREFIX) || !text::ends_with(name, SPOOL_SUFFIX)) continue;
    // Errors on a single file get their own code, so one unreadable entry is skipped; sharing ec
    // would end the whole walk.
    std::error_code fe;
    if (!it->is_regular_file(fe) || fe) continue;
    // With zero the file's time isn't consulted at all, so even a file dated in the future by a
    // changed clock is removed.
    if (older_than.count() > 0) {
      const auto written = it->last_write_time(fe);
      if (fe || written > cutoff) continue;
    }
    if (fs::remove(it->path(), fe) && !fe) ++removed;
  }
  return removed;
}

// ---- Request ----

Request::Request(App& app, std::string method_, std::string target) : method(std::move(method_)), app_(&app) {
  // The split comes before decoding, so an encoded question mark stays part of the path:
  // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
  size_t q = target.find('?');
  std::string raw_path = q == std::string::npos ? target : target.substr(0, q);
  if (q != std::string::npos) query_string = target.substr(q + 1);
  // A fragment never reaches a server, but a hand-made request may carry one.
  path = text::url_unquote(raw_path);
  if (path.empty()) path = "/";
  args = MultiDict(parse_query(query_string));
  // A copy of the application's limit, so a change to it affects this request alone. It must be
  // made before the body is first read to have an effect.
  max_content_length = app.max_content_length;
}

// Runs on error paths too, so it hands back the connection and removes a spilled body whatever
// happened before. The uploads are removed afterwards by their own destructors, when files_ is
// destroyed.
Request::~Request() {
  close_conn();
  if (!body_file_.empty()) {
    std::error_code ec;
    fs::remove(body_file_, ec);
  }
}

// An absent header and one sent empty both give ""; has_header tells them apart.
std::string Request::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

bool Request::has_header(std::string_view name) const { return headers.find(std::string(name)) != headers.end(); }

std::string Request::full_path() const { return path + "?" + query_string; }

std::string Request::view_arg(std::string_view name) const {
  for (const auto& [k, v] : view_args)
    if (k == name) return v;
  return {};
}

int64_t Request::int_view_arg(std::string_view name) const {
  auto n = num::parse_int(view_arg(name));
  if (!n) throw HttpError(404);
  return *n;
}

bool Request::wants_json() const { return text::starts_with(path, "/api/") || header("X-Requested-With") == "fetch"; }

// Nineteen digits is the longest number certain to fit: the largest, just under 10^19, is below
// 2^64 (about 1.8 * 10^19), so stoull can't throw. Anything longer or not purely digits counts as
// undeclared.
uint64_t Request::declared_length() const {
  std::string cl = header("Content-Length");
  if (cl.empty() || !text::is_ascii_digits(cl) || cl.size() > 19) return 0;
  return std::stoull(cl);
}

// A chunked body declares no length, so it is recognised by its transfer encoding. Without a body
// source there is nothing to read, whatever the headers say.
bool Request::has_body() const {
  if (!body_src_.read) return false;
  if (declared_length() > 0) return true;
  return text::contains(text::ascii_lower(header("Transfer-Encoding")), "chunked");
}

namespace {
// Whether the form read so far carries the session's form code.
bool form_code_matches(const MultiDict& form, const Session& session) {
  // Sees only the fields that came before this point in the body, so a form with uploads has to
  // put csrf_token ahead of them. Both codes must be non-empty; otherwise an empty field would
  // match a session holding an empty code.
  const std::optional<std::string> sent = form.get("csrf_token");
  const Value stored = session.get("csrf");
  return sent && !sent->empty() && stored.is_text() && !stored.text().empty() &&
         crypto::compare_digest(*sent, stored.text());
}
}  // namespace

// The source can be read only once, so body_state_ records the outcome: Read returns at once and
// Failed throws the same status again. A multipart body fills form_ and files_; any other body
// goes to body_, or to body_file_ when it outgrows memory, and a url-encoded one is then parsed
// from body_ into form_.
void Request::read_body(bool /*want_files*/) {
  if (body_state_ == BodyState::Read) return;
  if (body_state_ == BodyState::Failed) throw HttpError(body_error_);
  // The state is stored before the throw, so a later form() or body() repeats this status and
  // body_abandoned() reports that the connection must close.
  auto fail = [&](int status) {
    body_state_ = BodyState::Failed;
    body_error_ = status;
    throw HttpError(status);
  };
  if (!has_body()) {
    body_state_ = BodyState::Read;
    return;
  }
  // The lower-case copy serves only this test. The boundary is taken from the untouched header
  // further down, because a boundary's letter case matters.
  std::string ctype = text::ascii_lower(header("Content-Type"));
  const bool url_form = text::starts_with(ctype, "application/x-www-form-urlencoded");
  // A url-encoded form is held in memory whole: refused past that cap, as
  // the request's own limit would be.
  if (url_form && max_content_length > FORM_MEMORY_MAX) max_content_length = FORM_MEMORY_MAX;
  const uint64_t limit = max_content_length;
  // Decided on the declared length before a byte is read; a chunked body is
  // counted as it comes.
  if (declared_length() > limit) fail(413);
  uint64_t total = 0;
  bool too_big = false;
  fs::path dir = spool_dir(app_->data_dir());
  // Failure to create the folder isn't checked separately, as it shows up when fopen fails. The
  // random part of the name keeps simultaneous requests from writing to the same file.
  auto temp_file = [&](FilePtr& out) -> std::optional<fs::path> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path tmp = dir / (std::string(SPOOL_PREFIX) + crypto::token_urlsafe(12) + std::string(SPOOL_SUFFIX));
    out.reset(std::fopen(tmp.c_str(), "wb"));
    if (!out) return std::nullopt;
    return tmp;
  };
  bool ok;
  if (auto boundary = multipart_boundary(header("Content-Type"))) {
    FilePtr out;
    std::string field_name;
    bool in_file = false;
    std::string value;
    // Counts the text fields of the whole form together and isn't reset between parts: two fields
    // of 3 MiB each pass the 4 MiB cap during the second, and the form is refused with 413.
    uint64_t in_memory = 0;
    size_t parts = 0;
    bool too_many = false;
    bool forged = false;
    MultipartReader::Handlers h;
    h.begin = [&](const MultipartReader::Part& part) {
      // Fields and files count alike; with a maximum of 10000, part 10001 stops the reading.
      if (++parts > FORM_PARTS_MAX) {
        too_many = true;
        return false;
      }
      field_name = part.name;
      in_file = !part.filename.empty();
      if (!in_file && (part.has_filename || !part.content_type.empty())) file_like_fields_.push_back(part.name);
      // A form code still to be judged must come before any file, so a
      // forged post never has its upload written to disk: the form stops
      // here and the form-code check refuses it.
      if (in_file && csrf_pending && !form_code_matches(form_, session)) {
        forged = true;
        return false;
      }
      if (in_file) {
        auto tmp = temp_file(out);
        if (!tmp) return false;
        // The UploadedFile owns the temporary file from here on, so an upload cut off halfway is
        // still removed with the request.
        files_.push_back(std::make_unique<UploadedFile>(part.name, part.filename, part.content_type, *tmp));
      }
      return true;
    };
    h.data = [&](const char* data, size_t n) {
      if (in_file) {
        // A short write, such as on a full disk, stops the reading and ends as a 400.
        if (std::fwrite(data, 1, n, out.get()) != n) return false;
        files_.back()->size_ += n;
        return true;
      }
      in_memory += n;
      if (in_memory > FORM_MEMORY_MAX) {
        too_many = true;
        return false;
      }
      value.append(data, n);
      return true;
    };
    h.end = [&]() {
      if (in_file) {
        // Buffered bytes may fail to reach the disk only now, and closing wouldn't report it, so
        // the flush is checked first.
        bool flushed = std::fflush(out.get()) == 0;
        out.reset();
        if (!flushed) return false;
      } else {
        form_.add(field_name, value);
      }
      value.clear();
      in_file = false;
      return true;
    };
    MultipartReader reader(*boundary, std::move(h));
    ok = body_src_.read([&](const char* data, size_t n) {
      // Counted before the parser sees the piece, so nothing beyond the limit is ever written or
      // kept.
      total += n;
      if (total > limit) {
        too_big = true;
        return false;
      }
      return reader.feed(data, n);
    });
    // The flags are looked at before ok, because a handler that stops the reading also makes it
    // report failure, and the refusal would otherwise come out as a plain 400.
    if (too_many) fail(413);
    // Ends as a normal read, without an exception: form_ keeps the fields seen so far and files_
    // is still empty, since the first file part is already judged. The form-code check then gives
    // the refusal.
    if (forged) {
      body_state_ = BodyState::Read;
      return;
    }
    // A body can arrive whole and still end before the multipart structure does; such a cut-off
    // form is refused with 400 instead of being used in part.
    if (ok && !reader.complete()) ok = false;
  } else {
    FilePtr spill;
    ok = body_src_.read([&](const char* data, size_t n) {
      total += n;
      if (total > limit) {
        too_big = true;
        return false;
      }
      // Once the spill file is open, every later piece goes straight to it and body_ stays empty.
      if (spill) return std::fwrite(data, 1, n, spill.get()) == n;
      // With 3 MiB held and a piece of 2 MiB arriving, the sum passes 4 MiB, so both go to the
      // file in their order of arrival.
      if (body_.size() + n > FORM_MEMORY_MAX) {
        // Too big for memory: what came so far and the rest go to a file.
        auto tmp = temp_file(spill);
        if (!tmp) return false;
        // Set before the first write, so the destructor removes the file even when that write
        // fails.
        body_file_ = *tmp;
        if (std::fwrite(body_.data(), 1, body_.size(), spill.get()) != body_.size()) return false;
        body_.clear();
        body_.shrink_to_fit();
        return std::fwrite(data, 1, n, spill.get()) == n;
      }
      body_.append(data, n);
      return true;
    });
    // Makes sure the complete body is on disk before body_path() is handed out, and turns a late
    // write error into a 400.
    if (spill && std::fflush(spill.get()) != 0) ok = false;
    // The limit was lowered to FORM_MEMORY_MAX for this type, so the body can't have spilled and
    // body_ holds all of it.
    if (ok && url_form) {
      form_ = MultiDict(parse_query(body_));
      if (form_.size() > FORM_PARTS_MAX) fail(413);
    }
  }
  // Comes before the check of ok for the same reason as above: stopping at the limit also makes
  // the read fail, and the client should get 413, not 400.
  if (too_big) fail(413);
  if (!ok) fail(400);
  body_state_ = BodyState::Read;
}

const MultiDict& Request::form() {
  read_body(true);
  return form_;
}

const std::vector<std::unique_ptr<UploadedFile>>& Request::files() {
  read_body(true);
  return files_;
}

const std::vector<std::string>& Request::file_like_fields() {
  read_body(true);
  return file_like_fields_;
}

// Gives the first upload under that field, or null. The pointer belongs to the request and mustn't
// be kept beyond it. A file input left empty has no entry here, as it arrives as a text field.
const UploadedFile* Request::file(std::string_view field) {
  for (const auto& f : files())
    if (f->field() == field) return f.get();
  return nullptr;
}

// For a multipart form this is empty, because its content went to form_ and files_. A url-encoded
// form's raw text is still here after parsing.
const std::string& Request::body() {
  read_body(false);
  if (!body_file_.empty()) throw HttpError(413);
  return body_;
}

const fs::path& Request::body_path() {
  read_body(false);
  return body_file_;
}

db::Connection& Request::conn() {
  if (!dbconn_) {
    dbconn_ = app_->connect();
    // The request's reads share one read transaction: one file lock for the
    // page instead of one per statement. It ends when the connection goes
    // back, or before the request's first write.
    dbconn_->begin_shared_read();
    if (client_gone) dbconn_->stop_when(client_gone);
  }
  return *dbconn_;
}

// The client check belongs to this request, so it is taken off before the connection goes back,
// where a later request could be stopped by it. Does nothing without an open connection, which
// lets the destructor call it every time.
void Request::close_conn() {
  if (!dbconn_) return;
  if (client_gone) dbconn_->stop_when(nullptr);
  app_->give_back(std::move(dbconn_));
}

void Request::drop_conn() {
  if (!dbconn_) return;
  if (client_gone) dbconn_->stop_when(nullptr);
  app_->discard_connection(std::move(dbconn_));
}

// ---- Response ----

Response Response::html(std::string body, int status) { return Response(std::move(body), status); }

Response Response::text(std::string body, int status, std::string mimetype) {
  Response r(std::move(body), status);
  r.mimetype = std::move(mimetype);
  return r;
}

// Sorted keys and tight separators make the text depend on the content alone: {b: 1, a: 2} becomes
// {"a":2,"b":1}. The charset is cleared because JSON is UTF-8 by definition and its type takes no
// such parameter.
Response Response::json(const Value& v, int status) {
  json::DumpOptions opt;
  opt.sort_keys = true;
  opt.item_sep = ",";
  opt.key_sep = ":";
  Response r(json::dumps(v, opt) + "\n", status);
  r.mimetype = "application/json";
  r.charset.clear();
  return r;
}

namespace {

// Slashes are replaced first, so both forms of the name get the change. For a/é".txt the fallback
// is a___.txt, while the exact form keeps the é and the quote in percent-encoded bytes.
std::string disposition(std::string_view kind, std::string_view filename) {
  std::string name(filename);
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  std::string fallback;
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7f) continue;
    if (ch >= 0x80) {
      // One "_" for each character: at its first byte, none for the rest.
      if ((ch & 0xC0) != 0x80) fallback += '_';
      continue;
    }
    fallback += ch == '"' ? '_' : static_cast<char>(ch);
  }
  // Reached when the name is empty or made up only of control characters; the quoted fallback is
  // never left empty.
  if (fallback.empty()) fallback = "download";
  return std::string(kind) + "; filename=\"" + fallback + "\"; filename*=UTF-8''" + text::url_quote(name, "!#$&+^`|");
}

}  // namespace

std::string attachment_disposition(std::string_view filename) { return disposition("attachment", filename); }

std::string inline_disposition(std::string_view filename) { return disposition("inline", filename); }

Response Response::download(std::string_view filename, const std::string& mimetype, std::string bytes) {
  Response r(std::move(bytes), 200);
  r.mimetype = mimetype;
  r.charset.clear();
  r.set_header("Content-Disposition", attachment_disposition(filename));
  r.set_header("Cache-Control", "no-store");
  return r;
}

// The address appears as both an attribute and visible text in the page, so it is HTML-escaped
// there; the Location header gets it unescaped, which is why line breaks are refused first.
Response Response::redirect(const std::string& location, int status) {
  if (location.find_first_of("\r\n") != std::string::npos) {
    throw kr::Error("a redirect address may not hold a line break");
  }
  std::string esc = text::escape_html(location);
  Response r(
      "<!doctype html>\n<html lang=en>\n<title>Redirecting...</title>\n<h1>Redirecting...</h1>\n"
      "<p>You should be redirected automatically to the target URL: <a href=\"" +
          esc + "\">" + esc + "</a>. If not, click the link.\n",
      status);
  r.set_header("Location", location);
  return r;
}

namespace {

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" as first and last byte
// (the last cut to the file's end); a first byte at or past the end means
// unsatisfiable. None for anything else: several ranges, another unit,
// malformed numbers, a suffix of 0, or an end before the start.
std::optional<std::pair<uint64_t, uint64_t>> byte_range(const std::string& header, uint64_t size) {
  // For a file of 1000 bytes, "bytes=-200" gives 800 to 999 and "bytes=900-2000" gives 900 to 999.
  // "bytes=1000-" gives 1000 and 999, so the caller has to compare the first byte with the size
  // before working out a length.
  std::string h = text::strip(header);
  if (!text::starts_with(h, "bytes=")) return std::nullopt;
  h = text::strip(h.substr(6));
  if (h.find(',') != std::string::npos) return std::nullopt;
  const size_t dash = h.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string a = text::strip(h.substr(0, dash)), b = text::strip(h.substr(dash + 1));
  // Eighteen digits always fit in 64 bits, so stoull can't throw; a longer number counts as
  // malformed.
  auto number = [](const std::string& t) -> std::optional<uint64_t> {
    if (t.empty() || t.size() > 18 || !text::is_ascii_digits(t)) return std::nullopt;
    return std::stoull(t);
  };
  if (a.empty()) {
    const auto n = number(b);
    if (!n || *n == 0) return std::nullopt;
    // An empty file has no last byte, and size - 1 would wrap around. A first byte of 0 is already
    // at the end, so the caller answers 416.
    if (size == 0) return std::make_pair(uint64_t{0}, uint64_t{0});
    return std::make_pair(*n >= size ? 0 : size - *n, size - 1);
  }
  const auto first = number(a);
  if (!first) return std::nullopt;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    const auto l = number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  return std::make_pair(*first, last);
}

}  // namespace

// Builds the full answer first and then narrows it: to 304 when the client's copy is current, else
// to 206 or 416 when a usable range was asked for. Only the file's path and the span are set here;
// the content isn't read.
Response Response::send_file(Request& req, const fs::path& path, const std::string& mimetype) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw HttpError(404);
  Response r;
  r.kind = Kind::File;
  r.file = path;
  r.mimetype = mimetype;
  if (!text::starts_with(mimetype, "text/") && mimetype != "application/javascript") r.charset.clear();
  // With nanoseconds and the size in the tag, a file rewritten within the same second normally
  // still gets a new tag, which Last-Modified, in whole seconds, can't show.
  int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  char etag[80];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(mtime_ns),
                static_cast<unsigned long long>(st.st_size));
  r.set_header("ETag", etag);
  r.set_header("Last-Modified", http_date(st.st_mtim.tv_sec));
  r.set_header("Cache-Control", "no-cache");
  r.stream_length = static_cast<uint64_t>(st.st_size);
  bool not_modified = false;
  // When If-None-Match is present the date isn't looked at, even if no tag matches. The W/ mark is
  // dropped because a weak match is enough for a 304.
  std::string inm = req.header("If-None-Match");
  if (!inm.empty()) {
    for (auto& tag : text::split(inm, ",")) {
      std::string t = text::strip(tag);
      if (text::starts_with(t, "W/")) t = t.substr(2);
      if (t == etag || t == "*") not_modified = true;
    }
  } else if (auto ims = parse_http_date(req.header("If-Modified-Since"))) {
    not_modified = st.st_mtim.tv_sec <= *ims;
  }
  if (not_modified) {
    // The answer becomes an empty buffered one, so no file is sent, but it keeps the ETag,
    // Last-Modified and Cache-Control set above.
    r.status = 304;
    r.kind = Kind::Buffered;
    r.file.clear();
    r.stream_length = 0;
    return r;
  }
  r.set_header("Accept-Ranges", "bytes");
  const std::string range = req.header("Range");
  if (range.empty()) return r;
  const std::string if_range = text::strip(req.header("If-Range"));
  // The range is honoured only if the client's partial copy is of this very version; otherwise it
  // would join pieces of two different files. Here a weak tag doesn't match, since the comparison
  // is exact.
  if (!if_range.empty() && if_range != etag && if_range != r.header("Last-Modified")) return r;
  const auto size = static_cast<uint64_t>(st.st_size);
  const auto span = byte_range(range, size);
  if (!span) return r;
  if (span->first >= size) {
    r.status = 416;
    r.kind = Kind::Buffered;
    r.file.clear();
    r.stream_length = 0;
    r.set_header("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  r.status = 206;
  r.file_offset = span->first;
  // Both ends are included, hence the 1: bytes 800 to 999 make 200 bytes, with "bytes
  // 800-999/1000" as Content-Range.
  r.stream_length = span->second - span->first + 1;
  r.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" +
                                    std::to_string(size));
  return r;
}

std::string Response::content_type() const {
  // A stored document's own type may already name its charset: a second
  // parameter would contradict or repeat it.
  if (charset.empty() || text::lower(mimetype).find("charset=") != std::string::npos) return mimetype;
  return mimetype + "; charset=" + charset;
}

std::string Response::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

bool Response::has_header(std::string_view name) const { return headers.find(std::string(name)) != headers.end(); }

void Response::set_header(const std::string& name, const std::string& value) {
  // Erases every entry of that name, in any letter case, before adding the one. Headers that may
  // occur several times, such as Set-Cookie, need add_header instead.
  headers.erase(name);
  headers.emplace(name, value);
}

void Response::add_header(const std::string& name, const std::string& value) { headers.emplace(name, value); }

void Response::remove_header(std::string_view name) { headers.erase(std::string(name)); }

std::string mimetype_for(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".html", "text/html"},
      {".htm", "text/html"},
      {".txt", "text/plain"},
      {".csv", "text/csv"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".xml", "application/xml"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  // Only the last extension counts, in any letter case: "Report.PDF" is found as .pdf, while
  // "a.tar.gz" is looked up as .gz and gets the default. A name such as ".json" has no extension
  // for std::filesystem, so it gets the default too.
  auto it = types.find(text::ascii_lower(path.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace kr::web
