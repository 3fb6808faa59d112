#include "wording/wording.h"

#include <memory>

#include "core/re.h"
#include "db/connection.h"
#include "db/db.h"
#include "paths/paths.h"

namespace kr::wording {

namespace {

thread_local RequestScope* t_current = nullptr;

// The word as written in three case forms, an optional plural letter, and
// never when the brand word follows (directly, or after a blank or hyphen).
const re::Pattern& word_pattern() {
  static const re::Pattern p(R"(\b(vial|Vial|VIAL)(s|S)?\b(?![ -]?(?:[Vv]arnel|VARNEL)))");
  return p;
}

std::string swapped(const std::string& written) {
  if (written == "vial") return "unit";
  if (written == "Vial") return "Unit";
  return "UNIT";
}

bool means_units(const Value& v) { return v.is_string() && v.str() == "unit"; }

Value meta_value(db::Connection& conn) { return db::get_meta(conn, META_KEY); }

// The setting read on a connection of our own, closed on every path.
bool read_own() {
  try {
    // A missing file means vials; reading the setting never creates it.
    // One meta row needs none of the views a full connection installs, and
    // background work says many texts, so a bare connection is used.
    std::error_code ec;
    if (!std::filesystem::exists(paths::db_path(), ec)) return false;
    auto conn = db::Connection::open(paths::db_path(), SQLITE_OPEN_READWRITE);
    bool units = means_units(meta_value(*conn));
    conn->close();
    return units;
  } catch (...) {
    return false;
  }
}

// The setting read on the request's connection; a failure there falls back
// to a connection of our own so the page still shows.
bool read_here(const std::function<db::Connection&()>& conn) {
  if (!conn) return read_own();
  try {
    return means_units(meta_value(conn()));
  } catch (...) {
    return read_own();
  }
}

}  // namespace

RequestScope::RequestScope(std::function<db::Connection&()> conn) : conn_(std::move(conn)), outer_(t_current) {
  t_current = this;
}

RequestScope::~RequestScope() { t_current = outer_; }

RequestScope* RequestScope::current() { return t_current; }

bool in_units() {
  RequestScope* scope = t_current;
  if (!scope) return read_own();
  if (!scope->count_in_units_) scope->count_in_units_ = read_here(scope->conn_);
  return *scope->count_in_units_;
}

void forget() {
  if (RequestScope* scope = t_current) scope->count_in_units_.reset();
}

std::string swap_words(const std::string& text) {
  return word_pattern().sub([](const re::Match& m) { return swapped(m.group(1)) + m.group(2); }, text);
}

std::string say(const std::string& text) {
  if (text.empty() || !in_units()) return text;
  return swap_words(text);
}

Markup say(const Markup& html) {
  if (html.html.empty() || !in_units()) return html;
  return Markup{swap_words(html.html)};
}

Value say(const Value& text) {
  if (!text.truthy() || !text.is_string()) return text;
  if (!in_units()) return text;
  if (text.is_markup()) return Value::markup(swap_words(text.markup_html()));
  // A later label's own text is already said; swapping again changes nothing.
  return Value(swap_words(text.str()));
}

Value later(const std::string& written) {
  auto z = std::make_shared<Lazy>();
  z->written = written;
  z->render = [](const std::string& w) { return say(w); };
  return Value(std::move(z));
}

std::string kit_label(const Value& size) {
  if (!size.truthy()) return "kits";
  return "kits (" + size.str() + " " + say(std::string("vials")) + ")";
}

}  // namespace kr::wording
