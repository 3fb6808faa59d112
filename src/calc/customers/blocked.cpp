/*
 * Reduces customers and payment accounts to normalised text keys, compares them for equality and
 * grades each match strong, medium or weak. A BlockedContext carries the blocked rows, their keys
 * and a payer map: rows and keys belong together by position, payers by lower-case customer id.
 * The functions that load a context differ in whose payments they read. One comparison serves both
 * the check of a single person and the scan over all customers, which first uses indexes to narrow
 * down whom to compare.
 */
#include "calc/customers/blocked.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "core/text.h"

namespace kr::calc {

// Looked up once per word, so each value must be the final form. Words not listed here, short
// forms such as "st" among them, stay as typed.
const std::map<std::string, std::string> _STREET_WORDS = {
    {"street", "st"},    {"avenue", "ave"},     {"av", "ave"},       {"road", "rd"},      {"drive", "dr"},
    {"lane", "ln"},      {"boulevard", "blvd"}, {"court", "ct"},     {"circle", "cir"},   {"place", "pl"},
    {"parkway", "pkwy"}, {"highway", "hwy"},    {"terrace", "ter"},  {"trail", "trl"},    {"way", "wy"},
    {"square", "sq"},    {"north", "n"},        {"south", "s"},      {"east", "e"},       {"west", "w"},
    {"northeast", "ne"}, {"northwest", "nw"},   {"southeast", "se"}, {"southwest", "sw"},
};

const std::set<std::string> _UNIT = {"apt",      "apartment", "unit",  "ste", "suite", "bldg",
                                     "building", "fl",        "floor", "rm",  "room"};

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

std::string digits(const std::string& s) {
  std::string out;
  for (char c : s)
    if (ascii_digit(c)) out += c;
  return out;
}

// "12345-6789" gives "12345". A shorter code stays short: norm_street refuses it, but the name and
// ZIP comparison accepts any non-empty value.
std::string zip5(const Value& postal) { return digits(postal.text_or_empty()).substr(0, 5); }

// Removes every blank character (any Unicode white space).
std::string without_blanks(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    // next_cp moves i past the character, so the bytes from `at` to i are the whole of it and
    // multi-byte characters are copied intact.
    char32_t c = text::next_cp(s, i);
    if (!text::is_space(c)) out.append(s, at, i - at);
  }
  return out;
}

// "+1 (555) 010-0199" has 11 digits and gives "5550100199", the same key as without the country
// code. Fewer than 7 digits give no key.
std::string phone_key(const std::string& s) {
  std::string d = digits(s);
  if (d.size() < 7) return "";
  return d.size() > 10 ? d.substr(d.size() - 10) : d;
}

Value field(const Map& row, const char* name) { return row.get(name); }

// Sort order of the levels, lowest first; any text other than "strong" or "medium" ranks with
// "weak".
int rank(const std::string& level) { return level == "strong" ? 0 : level == "medium" ? 1 : 2; }

}  // namespace

std::string norm_email(const Value& v) {
  std::string s = text::lower(text::strip(v.text_or_empty()));
  return s.find('@') != std::string::npos ? s : "";
}

std::string norm_phone(const Value& v) { return phone_key(v.text_or_empty()); }

// "12 North Main Street, Apt 4" with "12345-6789" becomes "12 n main st|12345". The ZIP is part of
// the key, so the same street line in two towns does not match.
std::string norm_street(const Value& line1, const Value& postal) {
  std::string s = text::lower(line1.text_or_empty());
  // Everything but a-z, digits, "#" and blanks becomes a blank, so "O'Neil" turns into two words.
  // "#" has to survive this step because the cut below looks for it.
  for (char& c : s)
    if (!ascii_lower(c) && !ascii_digit(c) && c != '#' && c != ' ') c = ' ';
  // The apartment cut: from the first "#" or unit word to the end.
  size_t cut = s.size();
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '#') {
      cut = i;
      break;
    }
    if (ascii_lower(s[i]) || ascii_digit(s[i])) {
      size_t j = i;
      while (j < s.size() && (ascii_lower(s[j]) || ascii_digit(s[j]))) ++j;
      // The whole word is tested: "unit" cuts the line, "unity" does not.
      if (_UNIT.count(s.substr(i, j - i))) {
        cut = i;
        break;
      }
      i = j;
    } else {
      ++i;
    }
  }
  std::vector<std::string> words;
  for (auto& w : text::split(s.substr(0, cut), " ")) {
    if (w.empty()) continue;
    auto it = _STREET_WORDS.find(w);
    words.push_back(it == _STREET_WORDS.end() ? w : it->second);
  }
  std::string zip = zip5(postal);
  // A line that begins with its unit, such as "Unit 5, 12 Main St", is cut at the start, has no
  // words left and so gives no key.
  if (words.empty() || zip.size() != 5) return "";
  return text::join(words, " ") + "|" + zip;
}

std::string norm_name(const Value& v) {
  std::string s = text::lower(v.text_or_empty());
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (ascii_lower(c)) {
      // A blank is added only when another letter follows, so none stands at either end: "O'Brien,
      // Jr." becomes "o brien jr". Digits and accented letters separate words too.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

// The order of the tests decides the kind of key. An email comes first and keeps its "@"; then the
// leading marks of a handle go; then text made up of digits and phone signs is treated as a phone;
// the rest is a handle. With blanks removed, "Jane Doe" and "janedoe" are one key.
std::string norm_payer(const Value& v) {
  std::string s = without_blanks(text::lower(text::strip(v.text_or_empty())));
  // The search for "@" starts after the first character, so "@jane.doe" is not taken for an email
  // and becomes the handle "jane.doe".
  if (s.size() > 1 && s.find('@', 1) != std::string::npos && s.find('.') != std::string::npos) return s;
  size_t lead = s.find_first_not_of("@$");
  s = lead == std::string::npos ? "" : s.substr(lead);
  // A short number such as "1234" gives no key here, rather than passing as a four-character
  // handle.
  if (!s.empty() && s.find_first_not_of("0123456789()+.-") == std::string::npos) return phone_key(s);
  return text::length(s) >= 4 ? s : "";
}

namespace {

// `where` is appended to the query as it is, so it must start with " AND" and have one "?" for
// each entry of `params`. Ids are lower-cased here, so every lookup in the map must use a
// lower-case id. Empty keys are never stored, which lets the comparisons test accounts without
// checking for them.
PayerMap payers_of(db::Connection& conn, const std::string& where, const db::Params& params) {
  PayerMap out;
  for (const auto& r : conn.execute("SELECT o.customer_id, p.paid_from FROM payments p JOIN orders o ON o.order_id = "
                                    "p.order_id WHERE COALESCE(p.paid_from, '') <> '' AND o.customer_id IS NOT NULL" +
                                        where,
                                    params)) {
    std::string key = norm_payer(r[1]);
    if (!key.empty()) out[text::lower(r[0].str())].insert(key);
  }
  return out;
}

}  // namespace

PayerMap payer_accounts(db::Connection& conn) { return payers_of(conn, "", {}); }

// The values are given by position and must follow the order of the fields in PersonKeys. All are
// strings, so a swap would still compile and compare the wrong things. The city is normalised like
// a name.
PersonKeys _who(const Map& row) {
  return {norm_email(field(row, "email")),
          norm_phone(field(row, "phone")),
          norm_street(field(row, "address_line1"), field(row, "postal_code")),
          norm_name(field(row, "name")),
          zip5(field(row, "postal_code")),
          norm_name(field(row, "city"))};
}

namespace {

// The blocked customers with their keys; the payment accounts are the
// caller's to read.
BlockedContext blocked_with_keys(db::Connection& conn) {
  BlockedContext ctx;
  ctx.blocked = conn.execute("SELECT * FROM customers WHERE status = 'Blocked'").fetchall();
  // Filled in row order, so keys[i] belongs to blocked[i]; the comparison relies on that.
  for (const auto& b : ctx.blocked) ctx.keys.push_back(_who(b.to_map()));
  return ctx;
}

}  // namespace

// Reads the payments of all customers, which the scan over everyone needs because each candidate's
// own accounts take part.
BlockedContext _blocked_context(db::Connection& conn) {
  BlockedContext ctx = blocked_with_keys(conn);
  if (!ctx.blocked.empty()) ctx.payers = payer_accounts(conn);
  return ctx;
}

BlockedContext _blocked_context_for(db::Connection& conn, const Value& customer_id, const BlockedContext* blocked) {
  if (!blocked) {
    BlockedContext ctx = blocked_with_keys(conn);
    if (!ctx.blocked.empty())
      ctx.payers = payers_of(conn,
                             " AND o.customer_id IN (SELECT customer_id FROM customers WHERE status = 'Blocked' "
                             "UNION SELECT ?)",
                             {customer_id});
    return ctx;
  }
  // Works on a copy, so the caller's kept context never picks up this customer's accounts. They
  // are added to any set already there, as a blocked customer checked here has accounts in it
  // already.
  BlockedContext ctx = *blocked;
  if (ctx.blocked.empty()) return ctx;
  for (auto& [id, accounts] : payers_of(conn, " AND o.customer_id = ?", {customer_id}))
    ctx.payers[id].insert(accounts.begin(), accounts.end());
  return ctx;
}

BlockedContext blocked_only(db::Connection& conn) {
  BlockedContext ctx = blocked_with_keys(conn);
  if (!ctx.blocked.empty())
    ctx.payers =
        payers_of(conn, " AND o.customer_id IN (SELECT customer_id FROM customers WHERE status = 'Blocked')", {});
  return ctx;
}

// Column names are stored once, taken from the first row, because all rows come from the same
// query. The keys go out as plain lists, whose order blocked_from_value depends on.
Value blocked_as_value(const BlockedContext& ctx) {
  List names, rows, keys;
  if (!ctx.blocked.empty())
    for (const auto& n : ctx.blocked.front().keys()) names.push_back(Value(n));
  for (const auto& r : ctx.blocked) rows.push_back(Value(List(r.values())));
  for (const auto& k : ctx.keys)
    keys.push_back(
        Value(List{Value(k.email), Value(k.phone), Value(k.street), Value(k.name), Value(k.zip), Value(k.city)}));
  Map payers;
  for (const auto& [id, accounts] : ctx.payers) {
    List list;
    for (const auto& a : accounts) list.push_back(Value(a));
    payers.set(id, Value(std::move(list)));
  }
  return Value(Map{{"names", Value(std::move(names))},
                   {"rows", Value(std::move(rows))},
                   {"keys", Value(std::move(keys))},
                   {"payers", Value(std::move(payers))}});
}

BlockedContext blocked_from_value(const Value& v) {
  BlockedContext ctx;
  const Value names = v.get("names"), rows = v.get("rows"), keys = v.get("keys"), payers = v.get("payers");
  // One list of column names is shared by all the rebuilt rows.
  auto columns = std::make_shared<std::vector<std::string>>();
  for (const auto& n : names.as_list()) columns->push_back(n.str());
  for (const auto& r : rows.as_list()) ctx.blocked.emplace_back(columns, r.as_list());
  for (const auto& k : keys.as_list()) {
    const List& f = k.as_list();
    // Read by position: email, phone, street, name, zip, city, as blocked_as_value writes them. A
    // change to one function needs the same change in the other, and in values already kept.
    ctx.keys.push_back({f[0].str(), f[1].str(), f[2].str(), f[3].str(), f[4].str(), f[5].str()});
  }
  for (const auto& [id, accounts] : payers.as_map())
    for (const auto& a : accounts.as_list()) ctx.payers[id].insert(a.str());
  return ctx;
}

namespace {

// The matches among the blocked customers at `only` (every one without),
// in their order, then by strength.
std::vector<BlockedMatch> matches_among(const Map& candidate, const std::optional<std::string>& exclude_id,
                                        const BlockedContext* context, const std::vector<size_t>* only) {
  std::vector<BlockedMatch> out;
  if (context->blocked.empty()) return out;

  const PersonKeys me = _who(candidate);
  static const std::set<std::string> none;
  const std::string self = exclude_id ? text::lower(*exclude_id) : std::string();
  // Points to an empty set unless an id is given and has payments, so a person not yet on file is
  // compared by contact details and name alone.
  const std::set<std::string>* mine = &none;
  if (exclude_id)
    if (auto it = context->payers.find(self); it != context->payers.end()) mine = &it->second;

  const size_t n = only ? only->size() : context->blocked.size();
  for (size_t at = 0; at < n; ++at) {
    // `only` holds positions in the blocked list, not customer ids.
    const size_t i = only ? (*only)[at] : at;
    const db::Row& b = context->blocked[i];
    const std::string bid = text::lower(b.get("customer_id").text_or_empty());
    if (exclude_id && bid == self) continue;
    const PersonKeys& them = context->keys[i];
    std::vector<std::string> reasons;
    // Each key is tested for being empty first; without that, two people who both lack an email
    // would count as sharing one.
    if (!me.email.empty() && me.email == them.email) reasons.emplace_back("same email");
    if (!me.phone.empty() && me.phone == them.phone) reasons.emplace_back("same phone");
    if (!me.street.empty() && me.street == them.street) reasons.emplace_back("same address");

    auto theirs_it = context->payers.find(bid);
    const std::set<std::string>& theirs = theirs_it == context->payers.end() ? none : theirs_it->second;
    // Payments are compared both ways. Here the candidate's accounts are looked for among the
    // blocked customer's accounts, email and phone; the next step looks for the candidate's email
    // and phone among the blocked customer's accounts. One hit is enough, and the reason is given
    // once.
    bool paid = std::any_of(mine->begin(), mine->end(), [&](const std::string& acct) {
      return theirs.count(acct) || acct == them.email || acct == them.phone;
    });
    paid = paid || (!me.email.empty() && theirs.count(me.email)) || (!me.phone.empty() && theirs.count(me.phone));
    if (paid) reasons.emplace_back("paid from the same account");

    if (!reasons.empty()) {
      out.push_back({b, std::move(reasons), "strong"});
    } else if (!me.name.empty() && me.name == them.name) {
      if (!me.zip.empty() && me.zip == them.zip)
        out.push_back({b, {"same name, same ZIP"}, "medium"});
      else if (!me.city.empty() && me.city == them.city)
        out.push_back({b, {"same name, same city"}, "medium"});
      else
        out.push_back({b, {"same name"}, "weak"});
    }
  }
  // A stable sort, so matches equal in level and number of reasons keep the order of the blocked
  // list.
  std::stable_sort(out.begin(), out.end(), [](const BlockedMatch& x, const BlockedMatch& y) {
    if (rank(x.level) != rank(y.level)) return rank(x.level) < rank(y.level);
    return x.reasons.size() > y.reasons.size();
  });
  return out;
}

}  // namespace

std::vector<BlockedMatch> blocked_matches(db::Connection& conn, const Map& candidate,
                                          const std::optional<std::string>& exclude_id, const BlockedContext* context) {
  // Declared outside the `if` because `context` points to it until the comparison is done.
  BlockedContext own;
  if (!context) {
    own = _blocked_context(conn);
    context = &own;
  }
  return matches_among(candidate, exclude_id, context, nullptr);
}

std::set<std::string> cleared_ids(const Map& cust) {
  std::set<std::string> out;
  if (!cust.contains("blocked_cleared")) return out;
  // "A1, ,b2" gives "a1" and "b2".
  for (const auto& piece : text::split(cust.get("blocked_cleared").text_or_empty(), ",")) {
    std::string id = text::strip(piece);
    if (!id.empty()) out.insert(text::lower(id));
  }
  return out;
}

namespace {

// lookalike_hits among the blocked customers at `only` (every one without).
std::vector<BlockedMatch> hits_among(const Map& cust, const BlockedContext* context, const std::vector<size_t>* only) {
  auto cleared = cleared_ids(cust);
  std::vector<BlockedMatch> out;
  // The customer's own id is passed on, which both brings in the payments made on their orders and
  // keeps them from matching themselves.
  for (auto& m : matches_among(cust, cust.get("customer_id").text_or_empty(), context, only)) {
    if (m.level == "weak") continue;
    // Ids are lower-cased on both sides, so a clearing typed in another case still counts.
    if (cleared.count(text::lower(m.customer.get("customer_id").text_or_empty()))) continue;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::vector<BlockedMatch> lookalike_hits(db::Connection& conn, const Map& cust, const BlockedContext* context) {
  BlockedContext own;
  if (!context) {
    own = _blocked_context(conn);
    context = &own;
  }
  return hits_among(cust, context, nullptr);
}

std::vector<Lookalike> blocked_lookalikes(db::Connection& conn) {
  std::vector<Lookalike> out;
  BlockedContext ctx = _blocked_context(conn);
  if (ctx.blocked.empty()) return out;
  // Every match shares something with its blocked customer: an email,
  // phone, street or name, or a paying account (theirs, or their email or
  // phone paid from). Each customer is compared with the blocked customers
  // sharing one of those alone, not with every blocked customer.
  std::map<std::string, std::vector<size_t>> by_key, by_account;
  for (size_t i = 0; i < ctx.blocked.size(); ++i) {
    const PersonKeys& k = ctx.keys[i];
    // Four kinds of key share one index. If a text turns up under two kinds, the customer is
    // merely compared once more than needed, because matches_among tests field against field
    // again.
    for (const std::string* key : {&k.email, &k.phone, &k.street, &k.name})
      if (!key->empty()) by_key[*key].push_back(i);
    // Holds whatever a payment could point to: the blocked customer's email, phone and payer
    // accounts. It has to cover each payment test in matches_among, or the scan would miss matches
    // that a single check finds.
    for (const std::string* key : {&k.email, &k.phone})
      if (!key->empty()) by_account[*key].push_back(i);
    auto theirs = ctx.payers.find(text::lower(ctx.blocked[i].get("customer_id").text_or_empty()));
    if (theirs != ctx.payers.end())
      for (const auto& acct : theirs->second) by_account[acct].push_back(i);
  }
  static const std::set<std::string> none;
  auto sharing = [&](const Map& cust) {
    // A set drops repeats and yields ascending positions, so ties come out in the same order as
    // when comparing with the whole blocked list.
    std::set<size_t> found;
    auto add = [&](const std::map<std::string, std::vector<size_t>>& index, const std::string& key) {
      if (key.empty()) return;
      if (auto it = index.find(key); it != index.end()) found.insert(it->second.begin(), it->second.end());
    };
    const PersonKeys me = _who(cust);
    for (const std::string* key : {&me.email, &me.phone, &me.street, &me.name}) add(by_key, *key);
    // My email or phone among their accounts.
    for (const std::string* key : {&me.email, &me.phone}) add(by_account, *key);
    auto mine = ctx.payers.find(text::lower(cust.get("customer_id").text_or_empty()));
    for (const auto& acct : mine == ctx.payers.end() ? none : mine->second) add(by_account, acct);
    return std::vector<size_t>(found.begin(), found.end());
  };
  // Only what the comparison reads: every customer is compared.
  for (const auto& r : conn.execute("SELECT customer_id, name, email, phone, address_line1, postal_code, city, "
                                    "blocked_cleared FROM customers WHERE COALESCE(status, '') <> 'Blocked'")) {
    // The columns selected above must cover all that _who, cleared_ids and hits_among look up. A
    // key built from a new field needs its column added there, or this scan would treat it as
    // missing while single checks on full rows use it.
    const Map cust = r.to_map();
    const std::vector<size_t> among = sharing(cust);
    if (among.empty()) continue;
    auto hits = hits_among(cust, &ctx, &among);
    // The hits are sorted, so the first is the strongest. Weak and cleared matches are already
    // gone, which is why a customer with matches can still be left out.
    if (!hits.empty()) out.push_back({r.get("customer_id"), r.get("name"), std::move(hits.front())});
  }
  return out;
}

// The inner join leaves out orders without a customer row. Status is compared as exact text, as in
// the queries for blocked customers above.
std::vector<db::Row> blocked_open_orders(db::Connection& conn) {
  return conn
      .execute(
          "SELECT o.order_id, o.order_date, o.customer_id, c.name AS customer_name, c.blocked_reason FROM orders "
          "o JOIN customers c ON c.customer_id = o.customer_id WHERE c.status = 'Blocked' AND o.status = "
          "'Pending' ORDER BY o.order_date")
      .fetchall();
}

}  // namespace kr::calc
