// The Today card: the record every home card is built as.
#include <algorithm>

#include "core/num.h"
#include "core/text.h"
#include "pages/home/routes.h"

namespace kr::pages::home {

namespace {

// An unset value leaves its key out of the map. An empty string counts as set and is sent as "".
void put(Map& m, const char* key, const std::optional<std::string>& v) {
  if (v) m.set(key, Value(*v));
}

// A count as the tiles write it: whole numbers without decimals.
std::string count_text(double n) {
  // The trip through int64_t drops any fraction, so equality means a whole number: 12.0 gives
  // "12", 2.5 goes to num::repr. The count must fit in an int64_t.
  return n == static_cast<double>(static_cast<int64_t>(n)) ? std::to_string(static_cast<int64_t>(n)) : num::repr(n);
}

}  // namespace

Value CardRow::to_value() const {
  Map m;
  put(m, "ref", ref);
  put(m, "name", name);
  put(m, "detail", detail);
  put(m, "flag", flag);
  put(m, "flag_level", flag_level);
  put(m, "right", right);
  put(m, "link", link);
  put(m, "action", action);
  put(m, "action_link", action_link);
  put(m, "action_post", action_post);
  // The fields travel only with an action_post; without one, whatever action_fields holds is
  // dropped.
  if (action_post) {
    Map fields;
    for (const auto& [k, v] : action_fields) fields.set(k, Value(v));
    m.set("action_fields", Value(std::move(fields)));
  }
  if (n) m.set("n", Value(*n));
  return Value(std::move(m));
}

Value TodayCard::to_value() const {
  List row_values;
  for (const auto& r : rows) row_values.push_back(r.to_value());
  List button_values;
  for (const auto& b : buttons)
    button_values.push_back(Value::tuple({Value(b.label), Value(b.href), Value(b.primary)}));
  // A whole total is sent as an integer and others as a real, by the same test as count_text.
  const bool whole = total == static_cast<double>(static_cast<int64_t>(total));
  return Value(Map{{"key", Value(key)},
                   {"title", Value(title)},
                   {"col", Value(col)},
                   {"level", Value(level)},
                   {"rows", Value(std::move(row_values))},
                   {"total", whole ? Value(static_cast<int64_t>(total)) : Value(total)},
                   {"summary", Value(summary)},
                   {"buttons", Value(std::move(button_values))},
                   {"tile", Value(tile)},
                   {"tile_note", Value(tile_note)},
                   {"more", Value(more)},
                   {"more_note", Value(more_note)},
                   {"info", Value(info)},
                   {"strip", Value(strip)},
                   {"cls", Value(cls)},
                   {"href", Value(href)}});
}

TodayCard _tcard(std::string key, std::string title, std::string col, std::vector<CardRow> rows, double total,
                 std::string summary, std::vector<Button> buttons, const CardOptions& opt) {
  TodayCard card;
  const size_t limit = col == "left" ? 5 : 3;
  // Counted before the rows are cut, and in signed numbers so a short list can't wrap round: 7
  // rows on the left give 7 - 5 = 2 more, 3 rows give 0.
  card.more = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(rows.size()) - static_cast<int64_t>(limit)));
  if (rows.size() > limit) rows.resize(limit);
  card.tile = opt.tile ? *opt.tile : count_text(total);
  // The total decides this, not the rows. Zero turns the card quiet and sends its tile to
  // tile_link; otherwise the tile jumps to the card on the same page. The key is read here because
  // it is moved from just below.
  if (total != 0) {
    card.cls = opt.level;
    card.href = "#today-" + key;
  } else {
    card.cls = "quiet";
    card.href = opt.tile_link.empty() ? "#" : opt.tile_link;
  }
  card.key = std::move(key);
  card.title = std::move(title);
  card.col = std::move(col);
  card.level = opt.level;
  card.rows = std::move(rows);
  card.total = total;
  card.summary = std::move(summary);
  card.buttons = std::move(buttons);
  card.tile_note = opt.tile_note;
  card.more_note = opt.more_note;
  card.info = opt.info;
  card.strip = opt.strip;
  return card;
}

std::string _plural(int64_t n, const std::string& word) { return text::plural(n, word); }

List to_value(const std::vector<TodayCard>& cards) {
  List out;
  out.reserve(cards.size());
  for (const auto& c : cards) out.push_back(c.to_value());
  return out;
}

// Adds up totals, not the rows shown, so rows cut off by _tcard still count. Info cards are left
// out.
double n_attention(const std::vector<TodayCard>& cards) {
  double n = 0;
  for (const auto& c : cards)
    if (!c.info) n += c.total;
  return n;
}

}  // namespace kr::pages::home
