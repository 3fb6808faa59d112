// One-time form codes against double sending, and refilled forms after a
// refused save.
#include <algorithm>
#include <array>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/text.h"
#include "site/effects.h"
#include "site/internal/effects.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

namespace {

// The posted code: blanks trimmed, at most 64 characters.
std::string posted_code(Request& req) { return text::cut(text::strip(req.form().value("once")), 64); }

// A random version-4 UUID as 32 lower-case hex digits.
std::string new_code() {
  std::string b = crypto::random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  return crypto::hex(b);
}

// Field names never kept for a refill, whatever the form.
constexpr std::array<const char*, 6> NOT_KEPT{{"csrf_token", "password", "current", "code", "once", "password2"}};

bool not_kept(const std::string& name) {
  return std::any_of(NOT_KEPT.begin(), NOT_KEPT.end(), [&](const char* n) { return name == n; });
}

const char* REFILL_KEY = "refill";
const char* PRUNE_KEY = "_once_prune";

// Codes are kept three days.
std::string past_their_time() { return clock::now_iso_plus(-3 * 86400); }

}  // namespace

Markup once_input(const std::optional<std::string>& form_id) {
  std::string extra = form_id ? " form=\"" + text::escape_html(*form_id) + "\"" : std::string();
  return Markup{"<input type=\"hidden\" name=\"once\" value=\"" + new_code() + "\"" + extra + ">"};
}

namespace {

// Where a sending whose code was used before goes: where the first went,
// else back to the page it came from, else the order list.
Response repeat(Request& req, const std::string& code) {
  Value url = req.conn().execute("SELECT url FROM submit_once WHERE token = ?", {Value(code)}).scalar();
  flash(req, ALREADY_DONE_TEXT, "ok");
  // A repeat did nothing: the activity log must not record it as a change.
  req.g.set("once_repeat", true);
  std::string to = url.is_text() ? url.text() : std::string();
  if (to.empty()) {
    if (auto ref = local(req, req.referrer())) to = *ref;
  }
  if (to.empty()) to = req.app().router().has("orders") ? req.app().url_for("orders") : "/";
  return Response::redirect(to);
}

}  // namespace

std::optional<Response> once_claim(Request& req) {
  std::string code = posted_code(req);
  if (code.empty()) return std::nullopt;
  RunState& st = run_state(req.app());
  {
    std::lock_guard lock(st.once_mu);
    if (!st.once_at_work.insert(code).second) return repeat(req, code);
  }
  // Stored by an earlier sending. Nothing is written here: the claim's row
  // goes in with the change (once_record), so the write lock is taken only
  // by the change's own writes, not for the checks before them.
  if (!req.conn().execute("SELECT 1 FROM submit_once WHERE token = ?", {Value(code)}).scalar().is_none()) {
    {
      std::lock_guard lock(st.once_mu);
      st.once_at_work.erase(code);
    }
    return repeat(req, code);
  }
  // From here the request's end takes the code off the list (see once_scope).
  req.once_claimed = code;
  // Whether codes past their time wait to be cleared when this one is
  // stored: looked at here, so the write lock is held for the clearing
  // only when there is some.
  if (!req.conn()
           .execute("SELECT 1 FROM submit_once WHERE at < ? LIMIT 1", {Value(past_their_time())})
           .scalar()
           .is_none())
    req.g.set(PRUNE_KEY, true);
  return std::nullopt;
}

namespace {

const char* STORED_KEY = "_once_stored";

// Writes the claimed code's row with the answer's address, in the open
// transaction; false when a row was already there, stored by another
// sending that got past the list of codes at work (another program on the
// same file): what the transaction wrote is then rolled back.
bool store_claim(Request& req, db::Connection& c, const std::string& code, const std::string& url) {
  if (req.g.get(STORED_KEY).truthy()) {
    c.execute("UPDATE submit_once SET url = ? WHERE token = ?", {Value(url), Value(code)});
    return true;
  }
  try {
    c.execute("INSERT INTO submit_once (token, url, at) VALUES (?, ?, ?)",
              {Value(code), Value(url), Value(clock::now_iso())});
  } catch (const db::IntegrityError&) {
    c.rollback();
    return false;
  }
  if (req.g.get(PRUNE_KEY).truthy()) c.execute("DELETE FROM submit_once WHERE at < ?", {Value(past_their_time())});
  req.g.set(STORED_KEY, true);
  return true;
}

}  // namespace

std::string once_record(Request& req, const std::string& url) {
  db::Connection& c = req.conn();
  // The change is answered as the other sending's repeat.
  if (req.once_claimed && !store_claim(req, c, *req.once_claimed, url)) throw internal::SentBefore(*req.once_claimed);
  internal::log_with_change(req, url);
  return url;
}

std::string once_done(Request& req, const std::string& url) {
  once_record(req, url);
  req.conn().commit();
  return url;
}

bool internal::once_stored(const Request& req) { return req.g.get(STORED_KEY).truthy(); }

void internal::store_unrecorded_claim(Request& req, const std::string& url) {
  if (!req.once_claimed || once_stored(req)) return;
  db::Connection& c = req.conn();
  if (store_claim(req, c, *req.once_claimed, url)) c.commit();
}

Response internal::answer_sent_before(Request& req, const SentBefore& e) {
  // Stored by the other sending: nothing is left to spend after the request.
  req.g.set(STORED_KEY, true);
  return repeat(req, e.code());
}

void once_release(Request& req) {
  if (auto* c = req.conn_if_open()) c->rollback();
}

// Held for the whole request: once its connection has gone back (its
// transaction committed or rolled back), a claimed code is no longer at
// work, and what a later sending finds in the table decides.
std::shared_ptr<void> internal::once_scope(Request& req) {
  struct AtWork {
    Request& req;
    ~AtWork() {
      if (!req.once_claimed) return;
      RunState& st = run_state(req.app());
      std::lock_guard lock(st.once_mu);
      st.once_at_work.erase(*req.once_claimed);
    }
  };
  return std::make_shared<AtWork>(AtWork{req});
}

void keep_typed(Request& req, const std::optional<std::string>& path) {
  Map values;
  for (const auto& [name, value] : req.form().items()) {
    if (values.contains(name) || not_kept(name)) continue;
    if (text::length(value) >= REFILL_MAX_CHARS) continue;
    values.set(name, value);
  }
  RefillRecord rec{path && !path->empty() ? *path : req.path, req.path, std::move(values),
                   std::chrono::steady_clock::now() + std::chrono::minutes(REFILL_MINUTES)};
  RunState& st = run_state(req.app());
  std::string id = crypto::token_urlsafe(18);
  {
    std::lock_guard lock(st.refill_mu);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(st.refills, [&](const auto& kv) { return kv.second.expires <= now; });
    // The one this session held before is replaced.
    Value old = req.session.get(REFILL_KEY);
    if (old.is_map()) st.refills.erase(old.as_map().get("id").str());
    st.refills[id] = std::move(rec);
  }
  req.session.set(REFILL_KEY, Map{{"id", id}, {"path", path && !path->empty() ? *path : req.path}});
}

// The context processor: hands the typed values to the first page drawn at
// the address they were kept for.
void internal::refill_context(Request& req, Map& ctx) {
  ctx.set("refill", Value());
  Value held = req.session.get(REFILL_KEY);
  if (!held.is_map()) {
    if (req.session.contains(REFILL_KEY)) req.session.erase(REFILL_KEY);
    return;
  }
  const Map& m = held.as_map();
  if (m.get("path").str() != req.path) return;
  req.session.erase(REFILL_KEY);
  RunState& st = run_state(req.app());
  std::optional<RefillRecord> rec;
  {
    std::lock_guard lock(st.refill_mu);
    auto it = st.refills.find(m.get("id").str());
    if (it != st.refills.end()) {
      if (it->second.expires > std::chrono::steady_clock::now()) rec = std::move(it->second);
      st.refills.erase(it);
    }
  }
  if (!rec) return;  // gone past its time
  ctx.set("refill", Value(rec->values));
  ctx.set("refill_sent_to", rec->sent_to);
}

}  // namespace kr::site
