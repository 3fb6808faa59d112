/*
 * Turns fixed tables of sections and tiles, plus a person's stored JSON, into the layout to draw,
 * and turns the Customize form back into JSON. The text from load goes through resolve; its result
 * feeds rows for drawing and from_form for the next text to save. The tables are built on first
 * use and shared from then on, with the lookups derived from SECTIONS and TILES so that keys are
 * written in one place. Only load and save touch the database.
 */
#include "dashboard_layout/dashboard_layout.h"

#include <algorithm>

#include "access/access.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "web/http.h"
#include "wording/wording.h"

namespace kr::dashboard_layout {

namespace {

constexpr const char* META_KEY = "dashboard_layout";

bool offered(const std::optional<std::string>& cap, const Can& can) { return !cap || can(*cap); }

// A linear search that serves both as a filter on known keys and as the duplicate check, so the
// vectors can keep their order.
template <class C>
bool has(const C& c, std::string_view key) {
  return std::find(c.begin(), c.end(), key) != c.end();
}

// The person's own users row is used when they have an id; a missing,
// empty or zero id counts as none (the implicit owner of sign-in off).
std::optional<int64_t> own_row(const access::User* user) {
  if (user && user->id && *user->id != 0) return user->id;
  return std::nullopt;
}

}  // namespace

const std::vector<Section>& SECTIONS() {
  // The sequence decides where resolve puts a section that a stored order lacks. Keys are saved in
  // people's layouts, so renaming one makes the stored key unknown: that section loses its chosen
  // place and its hidden state.
  static const std::vector<Section> sections{
      {"today", "Today: what needs doing", "full", std::nullopt},
      {"summary", "Business summary (pick a period)", "full", std::nullopt},
      {"shipping", "Shipping queue", "half", "ship"},
      {"low_stock", "Low stock", "half", std::nullopt},
      {"trend", "Sales trends chart", "full", std::nullopt},
      {"inventory", "Inventory numbers (today)", "full", std::nullopt},
      {"sales", "Sales numbers (all time)", "half", std::nullopt},
      {"lots_status", "Lots by status", "half", std::nullopt},
      {"top_products", "Top products", "half", std::nullopt},
      {"top_customers", "Top customers", "half", std::nullopt},
      {"recent", "Recent activity", "half", std::nullopt},
      {"no_photos", "Orders missing packing photos", "half", "ship"},
      {"exceptions", "Exceptions in detail", "full", std::nullopt},
  };
  return sections;
}

namespace {

// Section key to one of its fields, for all sections.
std::map<std::string, std::string, std::less<>> by_key(std::string Section::*field) {
  std::map<std::string, std::string, std::less<>> m;
  for (const Section& s : SECTIONS()) m.emplace(s.key, s.*field);
  return m;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& LABEL() {
  static const auto label = by_key(&Section::label);
  return label;
}

const std::map<std::string, std::string, std::less<>>& WIDTH() {
  static const auto width = by_key(&Section::width);
  return width;
}

const std::set<std::string, std::less<>>& OFF_BY_DEFAULT() {
  // A key added here also hides the section for people with a saved layout, unless their "seen"
  // list already holds it.
  static const std::set<std::string, std::less<>> off{"recent", "no_photos"};
  return off;
}

const std::vector<std::pair<std::string, std::vector<Tile>>>& TILES() {
  // Keys must be unique across the groups, not just within one, because hidden tiles are stored
  // and posted as one flat set; hence "p_orders" in the summary beside "orders" in the sales
  // group.
  static const std::vector<std::pair<std::string, std::vector<Tile>>> tiles{
      {"today",
       {
           {"today_ready", Value("Ready to Pack"), "ship"},
           {"today_blocked", Value("Blocked Orders"), "ship"},
           {"today_store", Value("Store Orders to Bring In"), std::nullopt},
           {"today_overdue", Value("Money Overdue"), std::nullopt},
           {"today_low", Value("Low Stock"), std::nullopt},
           {"today_nocost", Value("Lots with No Cost"), "view_money"},
           {"today_month", Value("Month to Date (owners)"), "view_money"},
       }},
      {"summary",
       {
           {"p_revenue", Value("Revenue"), std::nullopt},
           {"p_profit", Value("Gross profit"), "view_money"},
           {"p_orders", Value("Orders"), std::nullopt},
           {"p_cash", Value("Cash received"), std::nullopt},
           {"p_ar", Value("Open balance"), std::nullopt},
           {"p_inv", Value("Inventory value"), "view_money"},
           {"p_onhand", wording::later("Vials on hand"), std::nullopt},
       }},
      {"inventory",
       {
           {"total_lots", Value("Total active lots"), std::nullopt},
           {"available_lots", Value("Available lots"), std::nullopt},
           {"quarantine", Value("Quarantine queue"), std::nullopt},
           {"on_hand", wording::later("On-hand vials"), std::nullopt},
           {"inv_value", Value("Inventory value"), "view_money"},
           {"exp30", Value("Expiring \u226430 days"), std::nullopt},
           {"exp90", Value("Expiring \u226490 days"), std::nullopt},
           {"expired", Value("Expired, not disposed"), std::nullopt},
           {"reorder", Value("SKUs at/below reorder"), std::nullopt},
       }},
      {"sales",
       {
           {"orders", Value("Orders"), std::nullopt},
           {"vials_sold", wording::later("Vials sold"), std::nullopt},
           {"revenue", Value("Gross revenue"), std::nullopt},
           {"gross_profit", Value("Gross profit"), "view_money"},
           {"aov", Value("Avg order (delivered)"), std::nullopt},
           {"cash", Value("Cash collected"), std::nullopt},
           {"ar", Value("Outstanding A/R"), std::nullopt},
           {"customers", Value("Customers"), std::nullopt},
       }},
  };
  return tiles;
}

const std::set<std::string, std::less<>>& ALL_TILES() {
  static const auto all = [] {
    std::set<std::string, std::less<>> s;
    for (const auto& [group, tiles] : TILES())
      for (const Tile& t : tiles) s.insert(t.key);
    return s;
  }();
  return all;
}

nlohmann::ordered_json _parse(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return nlohmann::ordered_json::object();
  std::optional<nlohmann::ordered_json> j = json::parse(*raw);
  // Valid JSON of another shape, such as [1], also becomes an empty object, so resolve can look up
  // keys without checking the type.
  if (!j || !j->is_object()) return nlohmann::ordered_json::object();
  return std::move(*j);
}

std::vector<std::string> _strs(const nlohmann::ordered_json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  // Entries of other types are skipped one by one: ["today", 5, "trend"] gives today and trend.
  for (const auto& item : value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

ResolvedLayout resolve(const std::optional<std::string>& raw, const Can& can) {
  const nlohmann::ordered_json stored = _parse(raw);
  // A key absent from the stored object reads as an empty list, so older or partial layouts need
  // no special case.
  auto list = [&](const char* key) {
    auto it = stored.find(key);
    return it == stored.end() ? std::vector<std::string>{} : _strs(*it);
  };

  std::vector<std::string> standard;  // the offered sections, standard order
  for (const Section& s : SECTIONS())
    if (offered(s.cap, can)) standard.push_back(s.key);

  ResolvedLayout out;
  for (const std::string& key : list("order"))
    if (has(standard, key) && !has(out.order, key)) out.order.push_back(key);
  // A section the stored order lacks follows its nearest standard
  // predecessor wherever that one stands now; with none, it goes first.
  for (size_t i = 0; i < standard.size(); ++i) {
    // Going in standard order means every earlier section is already placed when a missing one is
    // reached. The look back therefore stops at its direct predecessor, and only the very first
    // section can go to the front. With nothing stored, this rebuilds the standard order.
    if (has(out.order, standard[i])) continue;
    auto at = out.order.begin();
    // Example with today, summary, low_stock and trend as the standard order and "low_stock,
    // today" stored: summary goes after today, then trend after low_stock, giving low_stock,
    // trend, today, summary.
    for (size_t p = i; p-- > 0;) {
      auto found = std::find(out.order.begin(), out.order.end(), standard[p]);
      if (found != out.order.end()) {
        at = found + 1;
        break;
      }
    }
    out.order.insert(at, standard[i]);
  }

  for (const auto& [group, tiles] : TILES()) {
    std::vector<std::pair<std::string, Value>> shown;
    for (const Tile& t : tiles)
      if (offered(t.cap, can)) shown.emplace_back(t.key, t.label);
    out.tiles.emplace_back(group, std::move(shown));
  }

  const std::vector<std::string> seen = list("seen");
  std::vector<std::string> hidden = list("hidden");
  // With nothing stored, "seen" is empty and these sections start hidden. Once a saved form has
  // listed one as seen, only the stored hidden list decides. A key pushed twice does no harm,
  // since the result is a set.
  for (const std::string& key : OFF_BY_DEFAULT())
    if (!has(seen, key)) hidden.push_back(key);
  for (const std::string& key : hidden)
    if (has(standard, key)) out.hidden.insert(key);
  // Checked against all tiles rather than the offered ones, so a tile hidden before a person lost
  // a capability is still hidden when they get it back.
  for (const std::string& key : list("tiles_hidden"))
    if (ALL_TILES().contains(key)) out.tiles_hidden.insert(key);
  return out;
}

std::vector<std::vector<std::string>> rows(const ResolvedLayout& layout) {
  // Hidden sections are taken out before pairing, so two half-width sections with only a hidden
  // one between them can share a row.
  std::vector<std::string> shown;
  for (const std::string& key : layout.order)
    if (!layout.hidden.contains(key)) shown.push_back(key);
  auto half = [](const std::string& key) {
    auto it = WIDTH().find(key);
    return it != WIDTH().end() && it->second == "half";
  };
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i < shown.size();) {
    // Three halves followed by a full section give rows of two, one and one: the third half finds
    // no half beside it and stands alone. The bound on i + 1 does the same for a half at the very
    // end.
    if (half(shown[i]) && i + 1 < shown.size() && half(shown[i + 1])) {
      out.push_back({shown[i], shown[i + 1]});
      i += 2;
    } else {
      out.push_back({shown[i]});
      i += 1;
    }
  }
  return out;
}

std::optional<std::string> load(db::Connection& conn, const access::User* user) {
  if (auto id = own_row(user)) {
    std::optional<db::Row> row = conn.execute("SELECT dashboard_layout FROM users WHERE id = ?", {*id}).fetchone();
    // A signed-in person with nothing stored gets no layout here; the shared one is not used as a
    // fallback.
    if (!row || (*row)[0].is_none()) return std::nullopt;
    return (*row)[0].str();
  }
  Value v = db::get_meta(conn, META_KEY);
  if (v.is_none()) return std::nullopt;
  return v.str();
}

void save(db::Connection& conn, const access::User* user, const std::optional<std::string>& raw) {
  if (auto id = own_row(user)) {
    conn.execute("UPDATE users SET dashboard_layout = ? WHERE id = ?", {raw ? Value(*raw) : Value(), *id});
    return;
  }
  // No text deletes the shared row.
  db::set_meta(conn, META_KEY, raw ? Value(*raw) : Value());
}

std::string from_form(const web::MultiDict& form, const ResolvedLayout& current) {
  std::vector<std::string> order;
  // Posted keys count only if they are in the current layout, and only the first time. The next
  // loop appends what the form left out, so the result is always a rearrangement of the current
  // order with nothing lost.
  for (const std::string& key : text::split(form.value("order"), ","))
    if (has(current.order, key) && !has(order, key)) order.push_back(key);
  for (const std::string& key : current.order)
    if (!has(order, key)) order.push_back(key);

  // One place up or down among all offered sections, hidden ones included;
  // anything malformed moves nothing.
  const std::vector<std::string> move = text::split(form.value("move"), ":");
  if (move.size() == 2) {
    auto it = std::find(order.begin(), order.end(), move[0]);
    if (it != order.end()) {
      const auto i = static_cast<std::ptrdiff_t>(it - order.begin());
      // The index is signed so that "up" on the first section gives -1 and fails the range check
      // instead of wrapping. A word other than up or down gives j equal to i, and the swap changes
      // nothing.
      const std::ptrdiff_t j = move[1] == "up" ? i - 1 : move[1] == "down" ? i + 1 : i;
      if (j >= 0 && j < static_cast<std::ptrdiff_t>(order.size())) std::swap(order[i], order[j]);
    }
  }

  // Browsers leave unticked boxes out of a submitted form, so a missing field has to count as
  // hidden.
  auto ticked = [&](const std::string& field) { return form.get(field) == std::optional<std::string>("1"); };
  std::set<std::string> hidden;
  for (const std::string& key : order)
    if (!ticked("show_" + key)) hidden.insert(key);

  std::set<std::string> offered_tiles;
  for (const auto& [group, tiles] : current.tiles)
    for (const auto& tile : tiles) offered_tiles.insert(tile.first);
  std::set<std::string> tiles_hidden;
  // Tiles the person is not offered have no box to tick, so a missing field says nothing about
  // them. Their hidden state is carried over: without view_money, a hidden "p_profit" stays in the
  // list.
  for (const std::string& key : current.tiles_hidden)
    if (!offered_tiles.contains(key)) tiles_hidden.insert(key);
  for (const std::string& key : offered_tiles)
    if (!ticked("tile_" + key)) tiles_hidden.insert(key);

  nlohmann::ordered_json j;
  j["order"] = order;
  j["hidden"] = hidden;
  j["tiles_hidden"] = tiles_hidden;
  // All the offered sections are recorded, shown or not. Without this, a ticked "recent" would be
  // hidden again by the next resolve.
  j["seen"] = order;
  return json::dumps(j);
}

}  // namespace kr::dashboard_layout
