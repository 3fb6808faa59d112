// Opening connections, reading schema.sql and installing the derived views.

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/crypto.h"
#include "core/text.h"
#include "db/db.h"
#include "db/guards.h"
#include "db/kept.h"
#include "paths/paths.h"

namespace kr::db {

const std::string VIEWS_MARK = "-- " + std::string(60, '=') + " DERIVED VIEWS";

namespace {

// The schema file's parts and the views script, read and built once per
// process. A failed read leaves nothing behind, so the next connection
// reads the file again.
struct SchemaCache {
  std::mutex mu;
  std::optional<fs::path> path;  // set only by tests
  std::optional<SchemaParts> parts;
  std::optional<ViewsSql> views;
};
SchemaCache& schema_cache() {
  static SchemaCache c;
  return c;
}

std::string read_schema_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SchemaError("The schema file " + path.string() + " could not be read.");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw SchemaError("The schema file " + path.string() + " could not be read.");
  // Every line end reads as a line feed.
  std::string raw = ss.str(), out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name (letters, digits, underscores) at the start of `s`.
std::string leading_word(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_word_char(s[n])) ++n;
  return std::string(s.substr(0, n));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A line that holds only "DROP VIEW IF EXISTS name;" with blanks around it.
bool is_drop_view_line(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && is_blank(line[b])) ++b;
  while (e > b && is_blank(line[e - 1])) --e;
  std::string_view s = line.substr(b, e - b);
  static constexpr std::string_view kDrop = "DROP VIEW IF EXISTS ";
  if (s.substr(0, kDrop.size()) != kDrop || s.size() < kDrop.size() + 2 || s.back() != ';') return false;
  std::string_view name = s.substr(kDrop.size(), s.size() - kDrop.size() - 1);
  for (char c : name)
    if (!is_word_char(c)) return false;
  return true;
}

ViewsSql build_views_sql(const std::string& views_part) {
  static constexpr std::string_view kView = "CREATE VIEW ";
  static constexpr std::string_view kTrigger = "CREATE TEMP TRIGGER ";
  std::vector<std::string> view_names, trigger_names;
  std::string body;
  body.reserve(views_part.size() + 1024);
  size_t pos = 0;
  while (pos < views_part.size()) {
    size_t nl = views_part.find('\n', pos);
    size_t end = nl == std::string::npos ? views_part.size() : nl + 1;
    std::string_view line(views_part.data() + pos, end - pos);
    pos = end;
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (is_drop_view_line(content)) continue;
    if (content.substr(0, kView.size()) == kView) {
      std::string name = leading_word(content.substr(kView.size()));
      if (!name.empty()) view_names.push_back(name);
      body += "CREATE TEMP VIEW ";
      body.append(line.substr(kView.size()));
      continue;
    }
    if (content.substr(0, kTrigger.size()) == kTrigger) {
      std::string name = leading_word(content.substr(kTrigger.size()));
      if (!name.empty()) trigger_names.push_back(name);
    }
    body.append(line);
  }
  ViewsSql out;
  for (const auto& t : trigger_names) out.script += "DROP TRIGGER IF EXISTS temp." + t + ";\n";
  for (auto it = view_names.rbegin(); it != view_names.rend(); ++it)
    out.script += "DROP VIEW IF EXISTS temp." + *it + ";\n";
  out.script += "CREATE TEMP TABLE IF NOT EXISTS _who (name TEXT, active INTEGER NOT NULL DEFAULT 0);\n";
  out.script += "INSERT INTO _who (name, active) SELECT NULL, 0 WHERE NOT EXISTS (SELECT 1 FROM _who);\n";
  out.script += body;
  out.tag = crypto::hex(crypto::sha1(body)).substr(0, 12);
  return out;
}

}  // namespace

fs::path schema_path() {
  auto& c = schema_cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.path ? *c.path : paths::schema_path();
}

void set_schema_path(const fs::path& path) {
  auto& c = schema_cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.path = path;
  c.parts.reset();
  c.views.reset();
}

SchemaParts schema_parts() {
  auto& c = schema_cache();
  fs::path path;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.parts) return *c.parts;
    path = c.path ? *c.path : paths::schema_path();
  }
  // Read outside the lock: two first connections may both read the same
  // file; either result is the same.
  std::string text = read_schema_file(path);
  size_t at = text.find(VIEWS_MARK);
  if (at == std::string::npos)
    throw SchemaError("The schema file " + path.string() + " has no \"" + VIEWS_MARK + "\" line.");
  SchemaParts parts{text.substr(0, at), text.substr(at)};
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.parts) c.parts = parts;
  return *c.parts;
}

ViewsSql views_sql() {
  auto& c = schema_cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.views) return *c.views;
  }
  ViewsSql built = build_views_sql(schema_parts().views);
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.views) c.views = std::move(built);
  return *c.views;
}

std::string views_tag() {
  auto& c = schema_cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.views) return c.views->tag;
  }
  return views_sql().tag;
}

std::vector<std::string> table_columns(Connection& conn, std::string_view table) {
  std::vector<std::string> out;
  auto cur = conn.execute_plain("PRAGMA main.table_info(" + quote_ident(table) + ")");
  while (auto row = cur.fetchone()) out.push_back((*row)[1].str());
  return out;
}

void drop_temp_views(Connection& conn) {
  auto rows = conn.execute_plain(
                      "SELECT type, name FROM sqlite_temp_master WHERE type IN ('trigger', 'view') "
                      "ORDER BY type = 'view'")
                  .fetchall();
  for (const auto& r : rows) {
    std::string type = r[0].str() == "view" ? "VIEW" : "TRIGGER";
    conn.execute_plain("DROP " + type + " IF EXISTS temp." + quote_ident(r[1].str()));
  }
  conn.has_views = false;
}

bool install_views(Connection& conn) {
  ViewsSql views = views_sql();
  conn.has_views = false;
  try {
    conn.executescript(views.script);
    conn.create_function("books_open", 0,
                         [c = &conn](const std::vector<Value>&) { return Value(c->books_open != 0 ? 1 : 0); });
    conn.create_function("sales_open", 0,
                         [c = &conn](const std::vector<Value>&) { return Value(c->sales_open != 0 ? 1 : 0); });
    install_guard_triggers(conn);
  } catch (const OperationalError&) {
    drop_temp_views(conn);
    return false;
  }
  conn.has_views = true;
  install_kept(conn);
  return true;
}

std::unique_ptr<Connection> connect_without_views(const fs::path& path) {
  paths::ensure_data_dir();
  auto conn = Connection::open(path);
  // A write-ahead log: a page being drawn (or the badge counted) never holds
  // up a save, and a save never holds up a page; only saves wait for each
  // other. With the rollback journal every commit waited for every reader
  // to finish and every reader for the commit, and a dozen people saving at
  // once waited seconds. Each commit is synced to the log (a request's
  // connection from the pool instead syncs all of its commits at once before
  // the request is answered), so a saved payment survives a power cut as it
  // did with the journal.
  conn->execute_plain("PRAGMA journal_mode = WAL");
  conn->execute_plain("PRAGMA foreign_keys = ON");
  conn->execute_plain("PRAGMA synchronous = FULL");
  conn->execute_plain("PRAGMA temp_store = MEMORY");
  conn->execute_plain("PRAGMA cache_size = -16000");
  conn->execute_plain("PRAGMA mmap_size = 268435456");
  conn->set_rewrite(fast_rewrite);
  return conn;
}

std::unique_ptr<Connection> connect(const fs::path& path) {
  auto conn = connect_without_views(path);
  install_views(*conn);
  return conn;
}

std::unique_ptr<Connection> connect() { return connect(paths::db_path()); }

void watch_money(Connection& conn, const std::string& who) {
  bool had = conn.in_transaction();
  try {
    conn.money_watched = true;
    conn.execute_plain("UPDATE temp._who SET name = ?, active = 1", {Value(who)});
  } catch (const DbError&) {
    // A connection without views has no _who; there is nobody to name.
  }
  // Never keep a transaction (and with it a read lock on the file) that the
  // caller did not open: a save waiting on the network would deadlock with
  // another connection's save.
  if (!had && conn.in_transaction()) conn.commit();
}

}  // namespace kr::db
