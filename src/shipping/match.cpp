/*
 * Works out which order each label row belongs to by trying clues in turn: order number, store
 * order number, bare digits, tracking number, name with ZIP, then email or name. The first clue
 * that hits ends the search, and a doubtful one settles the row with a note instead of falling
 * through to a weaker clue. All orders are loaded and indexed before the first row, and two
 * records kept across rows let earlier labels affect later ones. The write step acts only on the
 * statuses and values in the results, so matching has to come first.
 */
#include "shipping/match.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/re.h"
#include "core/text.h"
#include "shipping/carriers.h"
#include "shipping/ready.h"

namespace kr::shipping {

namespace {

// Absent becomes a none Value, which the map shows as missing and the UPDATE in apply_rows binds
// as NULL.
Value or_none(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
Value or_none(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

// One order as the ladder sees it.
struct Entry {
  std::string order_id, status, ship_date, tracking_number, order_date;
  Value carrier, postage_cost, name, postal_code, email, address_line1;
  std::string clean;  // tracking_number cleaned
};

// The day distance of two ISO dates (their first ten characters); 1000000
// when either is missing or no date.
int64_t days(std::string_view a, std::string_view b) {
  auto da = clock::parse_day(a.substr(0, std::min<size_t>(10, a.size())));
  auto db = clock::parse_day(b.substr(0, std::min<size_t>(10, b.size())));
  // The fallback is far above both SENT_WITHIN and LABEL_WINDOW, so a date that can't be read
  // fails either test instead of looking close.
  if (a.empty() || b.empty() || !da || !db) return 1000000;
  return std::llabs(clock::days_from_civil(*da) - clock::days_from_civil(*db));
}

std::string day_of(const std::string& s) { return s.substr(0, std::min<size_t>(10, s.size())); }

// Runs one of the reads that may find its table missing: a failure leaves
// what was read so far.
template <typename Fn>
void guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

}  // namespace

Value MatchResult::to_value() const {
  Map m{{"row", Value(row)},         {"tracking", Value(tracking)}, {"order_ref", Value(order_ref)},
        {"name", Value(name)},       {"zip", Value(zip)},           {"email", Value(email)},
        {"address", Value(address)}, {"carrier", or_none(carrier)}, {"date", or_none(date)},
        {"cost", or_none(cost)},     {"order", or_none(order)}};
  // The key is left out altogether when there is no order, unlike the other absent fields, which
  // are present as none.
  if (order) m.set("matched_by", Value(matched_by));
  m.set("status", Value(status));
  m.set("note", Value(note));
  return Value(std::move(m));
}

std::vector<MatchResult> match_rows(db::Connection& conn, const std::vector<std::vector<std::string>>& rows,
                                    const Columns& cols, bool overwrite) {
  // ---- the lookups, before any row ----
  std::vector<Entry> entries;
  // The LEFT JOIN keeps orders without a customer. Their name, ZIP and email are none, yet they
  // can still be found by order or tracking number.
  for (const auto& r : conn.execute("SELECT o.order_id, o.status, o.ship_date, o.tracking_number, o.carrier, "
                                    "o.postage_cost, o.order_date, c.name, c.postal_code, c.email, c.address_line1 "
                                    "FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id")) {
    Entry e;
    e.order_id = r[0].text_or_empty();
    e.status = r[1].text_or_empty();
    e.ship_date = r[2].text_or_empty();
    e.tracking_number = r[3].text_or_empty();
    e.carrier = r[4];
    e.postage_cost = r[5];
    e.order_date = r[6].text_or_empty();
    e.name = r[7];
    e.postal_code = r[8];
    e.email = r[9];
    e.address_line1 = r[10];
    e.clean = clean_tracking(Value(e.tracking_number));
    entries.push_back(std::move(e));
  }
  // The maps below hold pointers into `entries`, so it must be completely filled first and not
  // grow afterwards; a reallocation would leave them dangling.
  std::unordered_map<std::string, const Entry*> orders;
  std::vector<const Entry*> open_orders;
  std::unordered_map<std::string, std::vector<const Entry*>> by_email, by_name;
  std::unordered_map<std::string, const Entry*> by_tracking;
  for (const auto& e : entries) {
    orders[text::lower(e.order_id)] = &e;
    // Orders that already hold a tracking number stay in this list; the name and ZIP step skips
    // them itself.
    if (e.ship_date.empty() && e.status != "Cancelled") open_orders.push_back(&e);
    // Orders already sent are kept here as long as they lack a tracking number, because
    // by_customer can tie them to a label through their date sent.
    if (e.status != "Cancelled" && e.tracking_number.empty()) {
      if (std::string k = text::lower(text::strip(e.email.text_or_empty())); !k.empty()) by_email[k].push_back(&e);
      if (std::string k = text::lower(text::strip(e.name.text_or_empty())); !k.empty()) by_name[k].push_back(&e);
    }
    // When two orders hold the same cleaned number, the one read last is the one found.
    if (!e.tracking_number.empty()) by_tracking[e.clean] = &e;
  }
  // Only the number of active stores matters later: with more than one, a store order number alone
  // may be unclear.
  std::set<std::string> store_ids;
  std::unordered_map<std::string, std::vector<std::string>> store_numbers;
  std::unordered_set<std::string> store_orders, ez_orders;
  // Each read has its own guard, so one missing table doesn't keep the others from loading.
  guarded([&] {
    for (const auto& r : conn.execute("SELECT id FROM woo_stores WHERE active = 1"))
      store_ids.insert(r[0].text_or_empty());
  });
  // One number can lead to several orders, since separate stores may use the same numbers. Sorting
  // by store keeps the ids in a steady order for the note.
  guarded([&] {
    for (const auto& r : conn.execute("SELECT number, order_id FROM woo_orders WHERE state = 'imported' "
                                      "AND order_id IS NOT NULL AND number IS NOT NULL ORDER BY store_id"))
      store_numbers[text::strip(r[0].text_or_empty())].push_back(r[1].text_or_empty());
  });
  guarded([&] {
    for (const auto& r : conn.execute("SELECT order_id FROM woo_orders WHERE order_id IS NOT NULL"))
      store_orders.insert(r[0].text_or_empty());
  });
  guarded([&] {
    for (const auto& r : conn.execute("SELECT order_id FROM ezformz_orders WHERE order_id IS NOT NULL UNION "
                                      "SELECT order_id FROM jotform_submissions WHERE submission_id LIKE 'ez:%' "
                                      "AND order_id IS NOT NULL"))
      ez_orders.insert(r[0].text_or_empty());
  });
  // `seen` maps an order to the first row that matched it, whatever that row's status; `taken`
  // holds just the orders a row is about to write to.
  std::unordered_map<std::string, int> seen;
  std::unordered_set<std::string> taken;

  auto find = [&](const std::string& id) -> const Entry* {
    auto it = orders.find(text::lower(id));
    return it == orders.end() ? nullptr : it->second;
  };

  // One customer's candidate orders for a label dated `label_date`: the
  // order, or none and how many fit.
  auto by_customer = [&](const std::vector<const Entry*>& cands,
                         const std::optional<std::string>& label_date) -> std::pair<const Entry*, int> {
    std::vector<const Entry*> left;
    for (const Entry* o : cands)
      if (!taken.count(o->order_id)) left.push_back(o);
    // With a label date, orders already sent near that day come first; waiting orders are
    // considered only if none of those fits.
    if (label_date) {
      int64_t best = -1;
      std::vector<const Entry*> at_best;
      for (const Entry* o : left) {
        if (o->ship_date.empty()) continue;
        int64_t d = days(o->ship_date, *label_date);
        if (d > SENT_WITHIN) continue;
        // A closer order discards the earlier ones and an equal distance adds to them. For a label
        // of the 10th, orders sent on the 9th and 12th are 1 and 2 days away, so the 9th wins;
        // sent on the 9th and 11th they tie, and the answer is none with a count of 2.
        if (best < 0 || d < best) best = d, at_best.clear();
        if (d == best) at_best.push_back(o);
      }
      if (!at_best.empty()) {
        if (at_best.size() == 1) return {at_best[0], 0};
        return {nullptr, static_cast<int>(at_best.size())};
      }
    }
    std::vector<const Entry*> waiting;
    for (const Entry* o : left) {
      if (!o->ship_date.empty()) continue;
      // A missing label date or order date rules nothing out. Otherwise the order must be from the
      // label's day or up to LABEL_WINDOW days before it; comparing as text works because ISO days
      // sort by date.
      if (!label_date || o->order_date.empty() ||
          (day_of(o->order_date) <= *label_date && days(o->order_date, *label_date) <= LABEL_WINDOW))
        waiting.push_back(o);
    }
    if (waiting.size() == 1) return {waiting[0], 0};
    return {nullptr, static_cast<int>(waiting.size())};
  };

  // Matches a number in scientific notation, such as 9.4E+21. The whole cell must have this form,
  // so a real tracking number that merely contains an E with other letters passes.
  static const re::Pattern excel_damage(R"([0-9](?:\.[0-9]+)?[eE]\+?[0-9]+)");
  std::vector<MatchResult> out;
  out.reserve(rows.size());
  int n = 1;
  for (const auto& row : rows) {
    ++n;
    // An unmapped column, a negative index and a row too short for the column all read as an empty
    // cell, so short rows need no check elsewhere.
    auto get = [&](std::string_view key) -> std::string {
      auto it = cols.find(key);
      if (it == cols.end() || it->second < 0 || static_cast<size_t>(it->second) >= row.size()) return "";
      return row[static_cast<size_t>(it->second)];
    };
    MatchResult res;
    res.row = n;
    res.tracking = text::strip(get("tracking"));
    res.order_ref = text::strip(get("order"));
    res.name = text::strip(get("name"));
    res.zip = text::strip(get("zip"));
    res.email = text::strip(get("email"));
    res.address = text::strip(get("address"));
    // The carrier column wins, then the shape of the tracking number, and the service column is
    // the last resort.
    res.carrier = carrier_name(Value(get("carrier")));
    if (!res.carrier) res.carrier = guess_carrier(Value(res.tracking));
    if (!res.carrier) res.carrier = carrier_name(Value(get("service")));
    res.date = parse_date(get("date"));
    if (cols.count("cost")) res.cost = parse_money(get("cost"));
    // Moves `res` into the output, so the caller must `continue` straight away and not read `res`
    // or the views into it again.
    auto settle = [&](const char* status, std::string note) {
      res.status = status;
      res.note = std::move(note);
      out.push_back(std::move(res));
    };

    if (res.tracking.empty()) {
      settle("no-tracking", "No tracking number in this row.");
      continue;
    }
    if (excel_damage.fullmatch(res.tracking)) {
      settle("check", "Excel turned this tracking number into " + res.tracking +
                          ", so the real number is lost. Format the column as Text in the file (or export it as "
                          "CSV again) and import it again.");
      continue;
    }
    const std::string_view row_name = res.name, row_zip = res.zip;
    const bool gives = !res.name.empty() || !res.zip.empty();
    auto name_fits = [&](const Entry* o) {
      return text::lower(text::strip(o->name.text_or_empty())) == text::lower(row_name);
    };
    // Both sides go through _zip5 so that they are compared in the same form.
    auto zip_fits = [&](const Entry* o) { return _zip5(o->postal_code.text_or_empty()) == _zip5(row_zip); };
    const std::string who = !res.name.empty() ? res.name : res.zip;

    // The file may write the number as "#1042"; the sign is dropped and the rest trimmed again,
    // giving "1042".
    const std::string ref = text::strip(text::lstrip(res.order_ref, "#"));
    std::string how = "order number";
    const Entry* hit = ref.empty() ? nullptr : find(ref);

    if (!hit && !ref.empty()) {
      auto listed = store_numbers.find(ref);
      if (listed != store_numbers.end()) {
        std::vector<const Entry*> picks;
        for (const auto& id : listed->second)
          if (const Entry* e = find(id)) picks.push_back(e);
        const bool several_stores = store_ids.size() > 1;
        // The recipient has to confirm the pick when several orders share the number, or when
        // there is one pick but more than one active store and the file gives a name or ZIP.
        const bool narrowed = picks.size() > 1 || (several_stores && !picks.empty() && gives);
        std::vector<const Entry*> cands = picks;
        if (narrowed) {
          cands.clear();
          for (const Entry* p : picks)
            if (gives && (res.name.empty() || name_fits(p)) && (res.zip.empty() || zip_fits(p))) cands.push_back(p);
          if (cands.size() != 1) {
            if (listed->second.size() > 1)
              settle("check", "Store order #" + ref + " is in more than one store (" +
                                  text::join(listed->second, ", ") +
                                  "), and the file's recipient doesn't say which. Ship it from the order page.");
            else
              settle("check", "Store order #" + ref + " here (" + listed->second.front() + ") isn't for " + who +
                                  ": with more than one store, it may be another store's #" + ref +
                                  ". Ship it from the order page if it's this one.");
            continue;
          }
        }
        // No picks at all means the listed ids are not among the orders; the row then goes on to
        // the next clues.
        if (!cands.empty()) {
          hit = cands.front();
          how = "store order number";
        }
      }
    }

    // Bare digits are tried as typed after "ORD-", then with the zeros normalized to at least four
    // digits: "12" and "00012" both lead to ORD-0012.
    if (!hit && text::is_ascii_digits(ref)) {
      const Entry* e = find("ORD-" + ref);
      if (!e) {
        // For all zeros the search gives npos, which the min turns into the full length; the empty
        // rest then becomes "0" and is padded to "0000".
        std::string digits = ref.substr(std::min(ref.find_first_not_of('0'), ref.size()));
        if (digits.empty()) digits = "0";
        if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
        e = find("ORD-" + digits);
      }
      // Here one fitting detail is enough, name or ZIP, unlike the store numbers above where both
      // must fit. The digits could be another system's number, so a recipient who fits neither way
      // stops the row.
      if (e && gives && !((!res.name.empty() && name_fits(e)) || (!res.zip.empty() && zip_fits(e)))) {
        const std::string theirs = e->name.text_or_empty();
        settle("check", "Number " + ref + " could be " + e->order_id + ", but the file's recipient (" + who +
                            ") isn't its customer (" + (theirs.empty() ? "none" : theirs) +
                            "). Ship it from the order page if this is its label.");
        continue;
      }
      hit = e;
    }

    // Finds the order that already holds this label, which lets a file imported again end as
    // "same" or "postage" even without order numbers.
    if (!hit) {
      auto it = by_tracking.find(clean_tracking(Value(res.tracking)));
      if (it != by_tracking.end()) {
        hit = it->second;
        how = "tracking number";
      }
    }

    if (!hit && !res.name.empty() && !res.zip.empty()) {
      const Entry* only = nullptr;
      int count = 0;
      for (const Entry* o : open_orders) {
        if (!o->tracking_number.empty() || !name_fits(o) || !zip_fits(o)) continue;
        // An order placed after the label's date can't be what the label was for.
        if (res.date && !o->order_date.empty() && !(day_of(o->order_date) <= *res.date)) continue;
        only = o;
        ++count;
      }
      // Two or more fitting orders give no hit here; the row may still be settled by the email and
      // name step.
      if (count == 1) {
        hit = only;
        how = "name and ZIP";
      }
    }

    // Only for rows with no order reference: a reference that was not found should end as
    // unmatched, not be attached to some other order of the same customer.
    if (!hit && ref.empty() && (!res.email.empty() || !res.name.empty())) {
      int count = 0;
      const std::pair<std::string, const std::unordered_map<std::string, std::vector<const Entry*>>*> keys[] = {
          {text::lower(res.email), &by_email}, {text::lower(res.name), &by_name}};
      const char* words[] = {"email", "name"};
      for (size_t k = 0; k < 2; ++k) {
        const auto& [key, lookup] = keys[k];
        if (key.empty()) continue;
        auto it = lookup->find(key);
        if (it == lookup->end()) continue;
        auto [o, c] = by_customer(it->second, res.date);
        if (o) {
          hit = o;
          how = words[k];
          break;
        }
        // Several candidates under the email end the search as ambiguous; the name is tried only
        // when the email found no candidate at all.
        if (c > 0) {
          count = c;
          break;
        }
      }
      if (!hit && count > 0) {
        settle("ambiguous", std::to_string(count) + " orders for " + (!res.email.empty() ? res.email : res.name) +
                                " fit this label; add the order number to the file.");
        continue;
      }
    }

    if (!hit) {
      settle("unmatched", "No order " +
                              (!ref.empty()        ? "numbered " + ref
                               : !res.name.empty() ? "found for " + res.name
                                                   : std::string("found for this row")) +
                              ".");
      continue;
    }

    // These strings must stay the same as the values given to `how` above. An order number or
    // tracking number names the order itself, so those hits are not held back here.
    if ((how == "email" || how == "name" || how == "name and ZIP") && hit->ship_date.empty() &&
        (store_orders.count(hit->order_id) || ez_orders.count(hit->order_id))) {
      settle("open-store", hit->order_id + " is an open " + (store_orders.count(hit->order_id) ? "store" : "EZFormz") +
                               " order: only a label with its order number marks it as sent. Ship it from the order "
                               "page if this is its label.");
      continue;
    }

    res.order = hit->order_id;
    res.matched_by = how;
    // If rows 2 and 5 both lead to one order, row 5 is the duplicate and its note names row 2,
    // even when row 2 itself ended as a conflict.
    if (auto it = seen.find(hit->order_id); it != seen.end()) {
      res.status = "duplicate";
      res.note = "Another package for " + hit->order_id + " (row " + std::to_string(it->second) +
                 "); an order keeps one tracking number.";
    } else if (hit->clean == clean_tracking(Value(res.tracking))) {
      // The same label again has nothing to add except a postage cost the order still lacks.
      if (res.cost && hit->postage_cost.is_none()) {
        res.status = "postage";
        res.note = "Tracking already there; postage added.";
      } else {
        res.status = "same";
        res.note = "Already recorded.";
      }
    } else if (hit->tracking_number.empty()) {
      res.status = "new";
    } else {
      res.status = overwrite ? "overwrite" : "conflict";
      res.note = "Has " + hit->tracking_number + " already.";
    }
    // Readiness is asked only for orders not yet sent, and it must be settled before `taken` is
    // updated, so that a refused row doesn't claim the order.
    if ((res.status == "new" || res.status == "overwrite") && hit->ship_date.empty()) {
      if (auto reason =
              _not_ready(conn, Value(Map{{"order_id", Value(hit->order_id)}, {"status", Value(hit->status)}}))) {
        res.status = "not-ready";
        res.note = *reason;
      }
    }
    // emplace leaves an existing entry alone, so the row number stays that of the first match.
    seen.emplace(hit->order_id, n);
    // A claimed order drops out of by_customer. If a customer has two waiting orders and one row
    // claims the first by its number, a later row with just the email has one left and matches it.
    if (res.status == "new" || res.status == "overwrite") taken.insert(hit->order_id);
    out.push_back(std::move(res));
  }
  return out;
}

std::vector<std::string> apply_rows(db::Connection& conn, const std::vector<MatchResult>& results) {
  std::vector<std::string> written;
  for (const auto& r : results) {
    if (!r.order) continue;
    const Value id(*r.order);
    // The IS NULL condition keeps a postage cost recorded since the matching from being replaced.
    if (r.status == "postage" && r.cost) {
      conn.execute("UPDATE orders SET postage_cost = ? WHERE order_id = ? AND postage_cost IS NULL",
                   {Value(*r.cost), id});
      written.push_back(*r.order);
    } else if (r.status == "new" || r.status == "overwrite") {
      // An empty-text date sent counts as none, as it does everywhere else.
      conn.execute(
          "UPDATE orders SET tracking_number = ?, carrier = ?, "
          "ship_date = COALESCE(NULLIF(ship_date, ''), ?), postage_cost = COALESCE(?, postage_cost) "
          "WHERE order_id = ?",
          {Value(r.tracking), or_none(r.carrier), Value(r.date.value_or(clock::today())), or_none(r.cost), id});
      written.push_back(*r.order);
    }
  }
  return written;
}

}  // namespace kr::shipping
