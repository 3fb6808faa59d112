// The request and response objects of the application.
//
// A Request carries what one HTTP request brings (method, path, query values,
// headers, the peer's address, the session) and what the pipeline works out
// for it (the endpoint, the signed-in principal, the request's database
// connection). Query values (`args`) and form values (`form()`) are kept
// apart. The body is read only when form(), files() or body() first asks for
// it, and only up to the request's limit (`max_content_length`); file parts
// of a form go to temporary files in the data folder, never into memory, and
// what is kept in memory (url-encoded forms, the text fields of a multipart
// form, other bodies) is capped at FORM_MEMORY_MAX.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"
#include "web/routing.h"

namespace kr::web {

class App;
namespace fs = std::filesystem;

// What a request may keep in memory: a url-encoded form, the text fields of
// a multipart form, or any other body. Bigger url-encoded bodies are refused
// (413) before a byte is read; other bodies go to a temporary file.
inline constexpr uint64_t FORM_MEMORY_MAX = 4ULL * 1024 * 1024;
// The most fields (or parts) one form may have.
inline constexpr size_t FORM_PARTS_MAX = 10000;

// Header names compare without regard to case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;

// Ends a request with an HTTP status (404, 405, 413, 500...). The
// application's error handlers answer it.
class HttpError : public kr::Error {
 public:
  explicit HttpError(int status, const std::string& message = {})
      : kr::Error(message.empty() ? "HTTP " + std::to_string(status) : message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Ordered name/value pairs; lookups give the first value of a name.
class MultiDict {
 public:
  using Items = std::vector<std::pair<std::string, std::string>>;
  MultiDict() = default;
  explicit MultiDict(Items items) : items_(std::move(items)) {}
  void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  std::optional<std::string> get(std::string_view name) const;
  // The first value, or `fallback` when the name is absent.
  std::string value(std::string_view name, const std::string& fallback = {}) const;
  std::vector<std::string> getlist(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const Items& items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // {name: first value} in order of first appearance.
  Map to_map() const;

 private:
  Items items_;
};

// One file part of a posted form, kept in a temporary file that goes when
// the request ends.
class UploadedFile {
 public:
  UploadedFile(std::string field, std::string filename, std::string content_type, fs::path path);
  ~UploadedFile();
  UploadedFile(const UploadedFile&) = delete;
  UploadedFile& operator=(const UploadedFile&) = delete;
  const std::string& field() const { return field_; }
  const std::string& filename() const { return filename_; }
  const std::string& content_type() const { return content_type_; }
  const fs::path& path() const { return path_; }
  uint64_t size() const { return size_; }
  // The whole content (meant for the small files most pages take).
  std::string read() const;
  // Moves the file to `dest` (the upload is then no longer removed).
  void save(const fs::path& dest);

 private:
  friend class Request;
  std::string field_, filename_, content_type_;
  fs::path path_;
  uint64_t size_ = 0;
  bool kept_ = false;
};

// The spool: the folder in the data folder where bodies and file parts too
// big for memory are written while their request reads them. Each is
// removed when its request ends; one cut short by a crash stays until swept.
fs::path spool_dir(const fs::path& data_dir);
// Removes the spooled files last written more than `older_than` ago; with
// zero all of them, as at start, when no request can be reading one.
// Nothing else in the folder is touched. Returns how many went.
size_t sweep_spool(const fs::path& data_dir, std::chrono::seconds older_than);

// The session map carried by the signed cookie.
class Session {
 public:
  Session() = default;
  explicit Session(Map data) : data_(std::move(data)) {}
  Value get(std::string_view key) const { return data_.get(key); }
  bool contains(std::string_view key) const { return data_.contains(key); }
  void set(const std::string& key, Value v) {
    data_.set(key, std::move(v));
    modified_ = true;
  }
  bool erase(std::string_view key) {
    bool gone = data_.erase(key);
    modified_ = modified_ || gone;
    return gone;
  }
  void clear() {
    modified_ = modified_ || !data_.empty();
    data_.clear();
  }
  // Read-only view; use set/erase to change.
  const Map& data() const { return data_; }
  // For changes made in place inside a value of the map.
  void mark_modified() { modified_ = true; }
  bool modified() const { return modified_; }
  bool permanent() const { return data_.get("_permanent").truthy(); }
  void set_permanent(bool on) {
    if (on)
      set("_permanent", true);
    else
      erase("_permanent");
  }

 private:
  Map data_;
  bool modified_ = false;
};

// Takes one piece of a body; false stops the reading.
using BodyChunk = std::function<bool(const char* data, size_t size)>;

// How the request body reaches the pipeline (set by the HTTP layer): `read`
// hands the body over piece by piece as it arrives, and answers true once
// the whole body was handed over, false when it couldn't be read or a piece
// was refused. It is called at most once.
struct BodySource {
  std::function<bool(const BodyChunk&)> read;
};

class Request {
 public:
  Request(App& app, std::string method, std::string target);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  App& app() const { return *app_; }

  std::string method;        // upper case
  std::string path;          // decoded
  std::string query_string;  // raw, without "?"
  MultiDict args;            // query values only
  Headers headers;
  std::string remote_addr;  // the peer (in server mode: as the proxy reports it)
  std::string peer_addr;    // the connection's own peer, whatever a proxy reports
  int peer_port = -1;       // the connection's ports; -1 when not served over a socket
  int local_port = -1;
  // Facts about the connection the request came over, kept for its later
  // requests (who is at the other end doesn't change); null when not served
  // over a socket.
  std::shared_ptr<Map> connection_facts;
  std::string host;  // the Host header (in server mode: the proxy's)
  std::string scheme = "http";
  std::string endpoint;  // empty when no rule matched
  ViewArgs view_args;
  uint64_t max_content_length = 0;
  Session session;

  // Per-request values the pipeline and pages share.
  // Whoever the product's sign-in found for this request, or null. The
  // framework only holds it; the product that set it reads it back.
  std::shared_ptr<const void> principal;
  // Set by whatever refuses the change (a page's refusal, the save-error
  // answers): the pipeline then rolls the request's work back. A message
  // flashed as "error" alone never counts as a refusal.
  bool refused = false;
  // The one-time form code this request claimed, if any.
  std::optional<std::string> once_claimed;
  Map g;  // anything else a page keeps for the rest of the request

  // A file a document store wrote for this request where none stood
  // before: its store's root folder and its name inside it. Whoever owns
  // the stores' tables removes, when the request ends, those that no saved
  // row names (the request's writes were rolled back or never committed).
  struct CreatedFile {
    fs::path root;
    std::string stored_name;
  };
  std::vector<CreatedFile> created_files;

  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // Path and query, with "?" after the path even when the query is empty.
  std::string full_path() const;
  // The first cookie of that name in the Cookie header, "" when none.
  std::string cookie(std::string_view name) const;
  std::string referrer() const { return header("Referer"); }
  std::string view_arg(std::string_view name) const;
  // An <int:...> part of the address as a whole number; HttpError(404)
  // when it isn't one or is too long for 64 bits.
  int64_t int_view_arg(std::string_view name) const;
  // Asks for JSON: a path under /api/ or X-Requested-With "fetch".
  bool wants_json() const;

  // Body access: throws HttpError(413) over the limit, HttpError(400) when
  // the body can't be read or parsed.
  const MultiDict& form();
  const std::vector<std::unique_ptr<UploadedFile>>& files();
  const UploadedFile* file(std::string_view field);
  // The names of the form fields (in form()) whose multipart part named a
  // file, perhaps an empty name, or carried a content type: an empty file
  // input reads as a field, yet it was sent as a file.
  const std::vector<std::string>& file_like_fields();
  // A body other than a form, in memory; throws HttpError(413) when it was
  // too big for memory (it is then in body_path()).
  const std::string& body();
  // The temporary file holding a body too big for memory ("" otherwise).
  const fs::path& body_path();
  bool body_read() const { return body_state_ != BodyState::Unread; }
  // The body was left unread or cut short: the connection must close.
  bool body_abandoned() const { return body_state_ != BodyState::Read && has_body(); }
  // The body's length as the head declares it; 0 when it declares none.
  uint64_t declared_length() const;
  bool has_body() const;
  // Set by the form-code check when the code must come from the form: the
  // App reads it once every before-request hook has let the request through.
  bool csrf_pending = false;

  // Set by the listener for a read (GET, HEAD): whether the client has
  // closed its connection, so nobody waits for the answer. Empty when not
  // served over a socket, and for a request that may change something,
  // which is carried through whatever its client does.
  std::function<bool()> client_gone;

  // The request's database connection: opened on first use, closed (without
  // a commit) when the request ends. Its statements stop at the next
  // progress check once client_gone() says the client has gone.
  db::Connection& conn();
  bool has_conn() const { return dbconn_ != nullptr; }
  db::Connection* conn_if_open() { return dbconn_.get(); }
  void close_conn();
  // Closes the request's connection outright instead of handing it back
  // for reuse; a close failure is thrown.
  void drop_conn();

  // Flashed messages taken from the session by the first call in this request.
  std::optional<List> flashes;

  void set_body_source(BodySource src) { body_src_ = std::move(src); }

 private:
  enum class BodyState { Unread, Read, Failed };
  void read_body(bool want_files);
  App* app_;
  BodySource body_src_;
  BodyState body_state_ = BodyState::Unread;
  int body_error_ = 0;
  std::string body_;
  fs::path body_file_;
  MultiDict form_;
  std::vector<std::unique_ptr<UploadedFile>> files_;
  std::vector<std::string> file_like_fields_;
  std::unique_ptr<db::Connection> dbconn_;
};

class Response {
 public:
  enum class Kind { Buffered, File, Streamed };

  int status = 200;
  Headers headers;
  std::string mimetype = "text/html";  // without parameters
  std::string charset = "utf-8";       // empty: none in Content-Type
  Kind kind = Kind::Buffered;
  fs::path file;             // Kind::File
  uint64_t file_offset = 0;  // Kind::File: where the bytes sent begin (a range)
  // Kind::Streamed: writes the answer's bytes from `offset` on into `buf`
  // (at most `max`) and returns how many; 0 at the end, -1 on a failure
  // (the connection is then closed). It runs on the listener's network
  // thread, so it must never wait long.
  std::function<int64_t(uint64_t offset, char* buf, size_t max)> stream;
  uint64_t stream_length = 0;  // 0: unknown (sent chunked)
  bool close_connection = false;

  Response() = default;
  Response(std::string body, int status_code = 200) : status(status_code), body_(std::move(body)) {}

  static Response html(std::string body, int status = 200);
  static Response text(std::string body, int status = 200, std::string mimetype = "text/plain");
  // json.dumps of the value with a trailing newline, "application/json".
  static Response json(const Value& v, int status = 200);
  // Refuses a target holding CR or LF (it would split the headers).
  static Response redirect(const std::string& location, int status = 302);
  // A file answered as it is, with ETag/Last-Modified and conditional GET,
  // and one byte range when asked (206 with Content-Range; 416 for a range
  // that starts past the end; several ranges, a malformed one or an
  // If-Range that no longer matches get the whole file).
  static Response send_file(Request& req, const fs::path& path, const std::string& mimetype);
  // A whole file built in memory, sent as a download under `filename`
  // (outside text of any kind): `attachment_disposition` of the name and
  // Cache-Control: no-store, since documents carry names and amounts.
  static Response download(std::string_view filename, const std::string& mimetype, std::string bytes);

  const std::string& body() const { return body_; }
  void set_body(std::string b) { body_ = std::move(b); }
  // The body moved out, for a sender that owns it from then on.
  std::string take_body() { return std::move(body_); }
  std::string content_type() const;

  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  void set_header(const std::string& name, const std::string& value);  // replaces
  void add_header(const std::string& name, const std::string& value);
  void remove_header(std::string_view name);

 private:
  std::string body_;
};

// The last entry of a comma-separated forwarding header (X-Forwarded-For and
// the like): the one the nearest proxy added. "" when there is none.
std::string last_forwarded(std::string_view value);
// Whether an address is this machine's loopback (127.0.0.0/8, ::1, or
// 127.x written as an IPv6-mapped address).
bool is_loopback(std::string_view addr);

// The Content-Disposition value of a download (RFC 6266 with RFC 5987):
// attachment; filename="<fallback>"; filename*=UTF-8''<exact name>. "/" and
// "\\" become "_" in both; the fallback is printable ASCII only (control
// characters dropped, any other character and '"' as "_"), and the exact
// name is percent-encoded, so neither can end or split the header.
std::string attachment_disposition(std::string_view filename);
// The same with "inline": shown in the browser, saved under that name.
std::string inline_disposition(std::string_view filename);

// MIME type by a file name's extension ("application/octet-stream" when unknown).
std::string mimetype_for(const fs::path& path);

}  // namespace kr::web
