/*
 * Compares the copy of an order kept on its row with the order as read now, and records each
 * difference as a line of the row's attention note. _news gathers its lines first, from statuses,
 * product lines, address and total, and then stores them one by one through _flag_line, which
 * answers none for a line the note already holds. The old state comes from the `data` of the row
 * passed in, so that row has to be fetched before a newer copy replaces it; otherwise both sides
 * are equal and no change shows.
 */
#include "ezformz/changes.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/text.h"
#include "exchange/ezforms/readers.h"
#include "exchange/ezforms/vocab.h"
#include "ezformz/kept_copy.h"
#include "ezformz/records.h"
#include "stores/notes.h"
#include "woo/news.h"

namespace kr::ezformz {

namespace {

// A status as the change tests compare it: lower case, not trimmed; "" for
// one that is absent or false.
std::string status_word(const Json& o) {
  auto it = o.find("status");
  if (it == o.end() || !json::truthy(*it)) return "";
  return text::lower(id_text(*it));
}

template <size_t N>
bool in(const std::array<std::string_view, N>& set, const std::string& word) {
  return ezforms::in_set(set, word);
}

// The pointer leads into `lines`, so it lasts no longer than they do; null means the key isn't
// there.
const LineSum* find(const Lines& lines, const std::string& key) {
  for (const auto& [k, v] : lines)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

std::optional<std::string> _flag_line(db::Connection& conn, std::string_view ez_id, std::string_view text) {
  const auto row = conn.execute("SELECT attention FROM ezformz_orders WHERE ez_id = ?", {Value(ez_id)}).fetchone();
  if (!row) return std::nullopt;
  const std::string note = (*row)[0].text_or_empty();
  const auto now = stores::note_with(note, text, ATTENTION_MAX);
  if (!now) return std::nullopt;
  conn.execute("UPDATE ezformz_orders SET attention = ? WHERE ez_id = ?", {Value(*now), Value(ez_id)});
  // Cut to the same limit as the note, so the caller reports what was stored: a line of 650
  // characters is answered as 600.
  return text::length(text) > ATTENTION_MAX ? text::cut(text, ATTENTION_MAX) : std::string(text);
}

bool _flag(db::Connection& conn, std::string_view ez_id, std::string_view text) {
  return _flag_line(conn, ez_id, text).has_value();
}

std::string _what_changed(const Lines& before, const Lines& after) {
  // Keys of `before` come first, then those found in `after` alone, so a line on both sides is
  // compared once.
  std::vector<std::string> keys;
  for (const auto& [k, v] : before) keys.push_back(k);
  for (const auto& [k, v] : after)
    if (!find(before, k)) keys.push_back(k);
  auto sort_name = [&](const std::string& k) {
    const LineSum* b = find(before, k);
    // Each key came from one of the two maps, so when `before` lacks it `after` has it and the
    // pointer isn't null. A renamed line sorts by its old name but is shown by its new one.
    return text::lower(b ? b->name : find(after, k)->name);
  };
  std::vector<std::pair<std::string, std::string>> by_name;
  for (auto& k : keys) by_name.emplace_back(sort_name(k), k);
  std::stable_sort(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> parts;
  for (const auto& [sort, k] : by_name) {
    const LineSum* b = find(before, k);
    const LineSum* a = find(after, k);
    // A missing line counts as quantity 0, so one comparison covers all cases: none to 3 gives
    // "added (3)", 2 to none "taken off", 2 to 5 "2 → 5". Equal quantities are passed over even if
    // the name differs.
    const int64_t was = b ? b->qty : 0, now = a ? a->qty : 0;
    if (was == now) continue;
    const std::string& name = a ? a->name : b->name;
    if (was == 0)
      parts.push_back(text::fill("{} added ({})", {name, std::to_string(now)}));
    else if (now == 0)
      parts.push_back(text::fill("{} taken off", {name}));
    else
      parts.push_back(text::fill("{} {} \u2192 {}", {name, std::to_string(was), std::to_string(now)}));
  }
  return text::join(parts, "; ");
}

std::array<std::string, 5> _address(const Json& o) {
  const Json none;
  // Indexing a const object by a missing key is undefined in nlohmann::json, hence the contains
  // test first.
  const Json& raw = o.is_object() && o.contains("shipping_address") ? o["shipping_address"] : none;
  const Value a = ezforms::_json(Value::from_json(raw), Value(Map{}));
  std::array<std::string, 5> out;
  const char* fields[] = {"street", "street2", "city", "state", "zip"};
  for (size_t i = 0; i < 5; ++i) {
    const Value v = a.is_map() ? a.get(fields[i]) : Value();
    // Splitting and joining again evens out the spacing, so " 12  Main St" and "12 main st"
    // compare equal and a retyped address isn't news.
    out[i] = v.truthy() ? text::lower(text::join(text::split(v.str()), " ")) : std::string();
  }
  return out;
}

std::vector<std::string> _news(db::Connection& conn, const db::Row& row, const Json& o, const Forms* forms) {
  const std::string raw = row["data"].text_or_empty();
  const auto parsed = json::parse(raw.empty() ? std::string_view("{}") : std::string_view(raw));
  if (!parsed || !parsed->is_object() || parsed->empty() || !o.is_object()) return {};
  const Json& kept = *parsed;
  const std::string ez_id = row["ez_id"].text_or_empty();
  const std::string was = status_word(kept), now = status_word(o);
  // Stays empty when the row has no order_id or that order is gone; the shipped test below then
  // reports nothing.
  const auto here =
      row["order_id"].is_none()
          ? std::nullopt
          : conn.execute("SELECT status, ship_date FROM orders WHERE order_id = ?", {row["order_id"]}).fetchone();
  const bool here_cancelled = here && (*here)[0].text_or_empty() == "Cancelled";

  std::vector<std::string> lines;
  // Only the step into a cancelled status counts, so moving between two cancelled statuses is
  // silent.
  if (in(ezforms::CANCELLED_STATUSES, now) && !in(ezforms::CANCELLED_STATUSES, was) &&
      !row["cancel_pushed_at"].truthy() && !here_cancelled)
    lines.emplace_back(CANCELLED);
  // Compared with the exact earlier status, unlike the cancel test: going from one return status
  // to another is reported again.
  if (in(ezforms::RETURN_STATUSES, now) && now != was) lines.push_back(text::fill("returned on EZFormz ({})", {now}));
  if (in(SENT_THERE, now) && !in(SENT_THERE, was) && !row["shipped_pushed_at"].truthy() && here && !here_cancelled &&
      !(*here)[1].truthy())
    lines.emplace_back("shipped on EZFormz, but still to pack here");

  std::optional<Forms> read;
  // The pointer leads into `read`, which is declared outside the if so that it outlives both
  // _lines calls.
  if (!forms) forms = &read.emplace(_forms_here(conn));
  const auto before = _lines(conn, kept, forms), after = _lines(conn, o, forms);
  // Without lines on either side there is nothing to compare. The maps can also differ with no
  // quantity moved, and then the text is empty and no line is added.
  if (before && after && *before != *after)
    if (std::string changed = _what_changed(*before, *after); !changed.empty())
      lines.push_back("lines changed on EZFormz: " + changed);

  // Both copies must carry the address, so an answer that leaves it out isn't taken for a change.
  if (kept.contains("shipping_address") && o.contains("shipping_address") && _address(kept) != _address(o) &&
      !_removed(conn, ez_id))
    lines.emplace_back("address changed on EZFormz");

  // Null and "" count as no total, while a total of 0 is a real one and is compared.
  auto given = [](const Json& j) {
    auto it = j.find("total");
    return it != j.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
  };
  if (given(kept) && given(o)) {
    const double a = ezforms::_num(Value::from_json(kept["total"])), b = ezforms::_num(Value::from_json(o["total"]));
    // Half a cent absorbs rounding in the doubles: 10.00 against 10.004 is no news, 10.00 against
    // 10.01 is.
    if (std::fabs(a - b) >= 0.005)
      lines.push_back(text::fill("total changed on EZFormz: {} to {}", {woo::_usd(a), woo::_usd(b)}));
  }

  std::vector<std::string> added;
  // The order matters: when the note is full its oldest parts go first, so lines stored last stay
  // longest.
  for (const auto& line : lines)
    if (auto stored = _flag_line(conn, ez_id, line)) added.push_back(std::move(*stored));
  return added;
}

}  // namespace kr::ezformz
