/*
 * Compares an upload with the database and works out, tab by tab, which records are new, changed,
 * removed, renamed or copied. diff prepares the upload, decides whether it was downloaded from
 * this database, and hands the tabs to one Walk in the order of ROUNDTRIP_TABLES. Tabs keyed by a
 * row number are matched by number and then, through Pool, by content; the others are matched by
 * their key columns. The result holds pointers into the upload's rows, so the upload must outlive
 * it and stay unmoved. changed_since runs the same comparison on whole rows, and diff_json writes
 * a result out.
 */
#include "exchange/roundtrip/diff.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/num.h"
#include "exchange/roundtrip/names.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

namespace {

bool nothing(const Cell& c) { return std::holds_alternative<std::monostate>(c); }

// Only a cell already holding an integer counts, so callers pass row numbers through _id first.
std::optional<int64_t> as_int(const Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c)) return *i;
  return std::nullopt;
}

using TabList = std::vector<std::pair<std::string, Rows>>;

const Rows* rows_of(const TabList& tabs, std::string_view tab) {
  for (const auto& [name, rows] : tabs)
    if (name == tab) return &rows;
  return nullptr;
}

// The row with every cell: a downloaded row's whole row, else the row.
const SheetRow& whole_of(const SheetRow& r) { return r.kind == RowKind::Downloaded && r.full ? *r.full : r; }

// Judges only the columns the row carries, so a column left out of the upload is never a change.
// Each entry holds the stored value first and the sheet's second, both normalized.
CellChanges changes_of(const SheetRow& row, const SheetRow& stored, const std::set<std::string>& leave,
                       const SameCell& same) {
  CellChanges out;
  for (const auto& [col, cell] : row.cells) {
    if (leave.count(col)) continue;
    const Cell was = stored.get(col);
    if (!same(cell, was, col)) out.emplace_back(col, std::make_pair(_norm(was), _norm(cell)));
  }
  return out;
}

// ---- The search for a stored record equal to a row with no usable number ----

// The bucket of a number: equal numbers (within 1e-09) fall into the same
// bucket or the next one, whichever side they lie.
std::string number_bucket(double x) {
  if (!std::isfinite(x)) return "N" + num::repr(x);
  // Buckets are a millionth wide, far more than the tolerance: 2.5 falls into bucket 2500000, and
  // so does 2.5000000001.
  return "N" + num::repr(std::round(x * 1e6));
}

// Every bucket a stored value goes into: any value _equal to it, looked up
// by lookup_keys, shares at least one.
void stored_keys(const Cell& value, std::vector<std::string>& out) {
  const Cell n = _norm(value);
  if (nothing(n)) return;
  if (const auto* d = std::get_if<double>(&n)) {
    out.push_back(number_bucket(*d));
  } else if (const auto* i = std::get_if<int64_t>(&n)) {
    out.push_back(number_bucket(static_cast<double>(*i)));
    // An integer is filed as a number and as text, so 12 can be found from a sheet cell holding
    // either the number or the text "12".
    out.push_back("T" + std::to_string(*i));
  } else if (const auto* s = std::get_if<std::string>(&n)) {
    out.push_back("T" + *s);
    if (auto x = num::parse_number(*s)) out.push_back(number_bucket(*x));
  }
}

void lookup_keys(const Cell& value, std::vector<std::string>& out) {
  const Cell n = _norm(value);
  // Looks on both sides of the value, because two equal numbers may straddle a bucket's edge. 2.5
  // gives one bucket both times, but 0.0000005 sits on an edge and gives buckets 0 and 1.
  // stored_keys files a value once only, so this side has to do the widening.
  auto numbers = [&](double x) {
    out.push_back(number_bucket(x - 1e-9));
    if (std::string b = number_bucket(x + 1e-9); b != out.back()) out.push_back(std::move(b));
  };
  if (const auto* d = std::get_if<double>(&n)) {
    numbers(*d);
  } else if (const auto* i = std::get_if<int64_t>(&n)) {
    numbers(static_cast<double>(*i));
    out.push_back("T" + std::to_string(*i));
  } else if (const auto* s = std::get_if<std::string>(&n)) {
    out.push_back("T" + *s);
    if (auto x = num::parse_number(*s)) numbers(*x);
  }
}

// The stored records of a row-number tab grouped by their probe value, each
// group in the order read. A row's twin is the first stored record of its
// group, not yet matched, equal to it in every compared cell. The search
// looks only through the stored records sharing the value of one of the
// row's filled cells (the smallest such set), each set indexed on first use,
// so a large group is not walked once for every row.
class Pool {
 public:
  // Keeps references to both vectors, which must outlive the pool and stay in step: ids[i] is the
  // number of stored[i]. Members are added in rising order, which the later "first fit" and the
  // merge depend on.
  Pool(const std::vector<SheetRow>& stored, const std::vector<int64_t>& ids, const std::string& probe)
      : stored_(stored), ids_(ids) {
    for (size_t i = 0; i < stored.size(); ++i) groups_[key_code({_key(stored[i].get(probe))})].members.push_back(i);
    for (auto& [k, g] : groups_) g.all.members = g.members;
  }

  std::optional<size_t> twin(const SheetRow& row, const std::string& probe, const std::vector<std::string>& cmp,
                             const std::unordered_set<int64_t>& seen, const SameCell& same) {
    auto g = groups_.find(key_code({_key(row.get(probe))}));
    if (g == groups_.end()) return std::nullopt;
    Group& group = g->second;
    auto fits = [&](size_t s) {
      if (seen.count(ids_[s])) return false;
      for (const auto& col : cmp) {
        const Cell v = row.get(col);
        if (same(v, stored_[s].get(col), col)) continue;
        // In these columns a blank on the sheet agrees with whatever is stored.
        if (BLANK_FILLED.count(col) && is_blank(v)) continue;
        return false;
      }
      return true;
    };

    // The narrowest list of candidates that holds every possible twin.
    std::vector<Bucket*> best;
    size_t best_size = 0;
    bool chosen = false;
    std::vector<std::string> keys;
    for (const auto& col : cmp) {
      const Cell v = row.get(col);
      // A blank can't narrow the search, since it may also match a stored default or a filled
      // BLANK_FILLED column. The probe column can't either: the whole group shares its value.
      if (is_blank(v) || col == probe) continue;
      Index& index = index_of(group, col);
      keys.clear();
      lookup_keys(v, keys);
      std::vector<Bucket*> found;
      size_t size = 0;
      for (const auto& k : keys)
        if (auto b = index.find(k); b != index.end()) {
          // The pointer stays good while later columns are indexed, because unordered_map doesn't
          // move its elements when it grows.
          found.push_back(&b->second);
          // A record found under two keys is counted twice; the figure only ranks the columns, so
          // that does no harm.
          size += b->second.members.size() - b->second.start;
        }
      // No stored record of the group holds this value: no twin.
      if (size == 0) return std::nullopt;
      if (!chosen || size < best_size) {
        best = std::move(found);
        best_size = size;
        chosen = true;
      }
    }
    // No filled cell besides the probe: the whole group has to be searched.
    if (!chosen) return first_fit(group.all, seen, fits);
    if (best.size() == 1) return first_fit(*best.front(), seen, fits);
    // Two buckets: their members merged back into read order.
    std::vector<size_t> merged;
    for (Bucket* b : best)
      merged.insert(merged.end(), b->members.begin() + static_cast<long>(b->start), b->members.end());
    // Positions in the stored list double as read order. Duplicates are normal here, as an integer
    // is found under its number and its text alike.
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    for (size_t s : merged)
      if (fits(s)) return s;
    return std::nullopt;
  }

 private:
  struct Bucket {
    std::vector<size_t> members;
    size_t start = 0;  // members before it are matched already
  };
  using Index = std::unordered_map<std::string, Bucket>;
  struct Group {
    std::vector<size_t> members;
    Bucket all;
    std::unordered_map<std::string, Index> by_column;
  };

  // Moves the start past the leading members already matched, so later searches of this bucket
  // don't walk them again. That holds only because `seen` never shrinks while the pool is in use.
  // Matched members further in are still turned down by `fits`.
  template <class Fits>
  std::optional<size_t> first_fit(Bucket& b, const std::unordered_set<int64_t>& seen, Fits&& fits) {
    while (b.start < b.members.size() && seen.count(ids_[b.members[b.start]])) ++b.start;
    for (size_t i = b.start; i < b.members.size(); ++i)
      if (fits(b.members[i])) return b.members[i];
    return std::nullopt;
  }

  Index& index_of(Group& group, const std::string& col) {
    auto [it, made] = group.by_column.try_emplace(col);
    if (made) {
      std::vector<std::string> keys;
      for (size_t s : group.members) {
        keys.clear();
        stored_keys(stored_[s].get(col), keys);
        for (auto& k : keys) {
          auto& m = it->second[k].members;
          // Records come in rising order, so comparing with the last member is enough to keep a
          // record from entering the same bucket twice.
          if (m.empty() || m.back() != s) m.push_back(s);
        }
      }
    }
    return it->second;
  }

  const std::vector<SheetRow>& stored_;
  const std::vector<int64_t>& ids_;
  std::unordered_map<std::string, Group> groups_;
};

// What the walk knows about the upload as a whole. With `downloaded` null, no list of downloaded
// keys limits what counts as removed.
struct Origin {
  const TabList* tabs = nullptr;
  const std::vector<std::pair<std::string, std::vector<RowKey>>>* downloaded = nullptr;
  bool foreign = false;
  bool into_empty = false;
};

const std::vector<RowKey>* downloaded_of(const Origin& o, const std::string& tab) {
  if (!o.downloaded) return nullptr;
  for (const auto& [name, keys] : *o.downloaded)
    if (name == tab) return &keys;
  return nullptr;
}

std::optional<std::unordered_set<std::string>> key_set(const std::vector<RowKey>* keys) {
  if (!keys) return std::nullopt;
  std::unordered_set<std::string> out;
  for (const auto& k : *keys) out.insert(key_code(k));
  return out;
}

// Compares one tab after another, adding a TabDiff to the result for each. One Walk must serve the
// whole upload, since refund_ids carries over from tab to tab.
class Walk {
 public:
  Walk(db::Connection& conn, const Origin& origin, DiffResult& result)
      : conn_(conn), origin_(origin), result_(result) {}

  void tab(const std::string& tab, Rows& rows) {
    TabDiff d;
    d.tab = tab;
    const Columns& key = key_of(tab);
    d.key = tab == "price_list_prices" ? "price_list / sku" : key.front();
    d.label = label(tab);
    d.foreign = origin_.foreign;
    d.into_empty = origin_.into_empty;

    if (tab == "returned_items")
      for (auto& r : rows) point_at_refund(r);

    std::vector<SheetRow> stored;
    for (const auto& rec : _existing(conn_, tab)) stored.push_back(sheet_row_of(rec));
    const RequiredDefaults defaults = tab == "price_list_prices" ? RequiredDefaults{} : _required_defaults(conn_, tab);
    const SameCell same(&defaults);
    const auto downloaded = key_set(downloaded_of(origin_, tab));
    if (SURROGATE.count(tab))
      by_number(tab, rows, stored, same, downloaded, d);
    else
      by_identifier(tab, rows, stored, same, downloaded, d);
    result_.tabs.push_back(std::move(d));
  }

  // A refund's number on the sheet to the stored refund it was matched with. Refunds that are new
  // have no entry. It is filled while the refunds tab is walked, so that tab must come before
  // returned_items.
  std::map<int64_t, int64_t> refund_ids;

 private:
  void point_at_refund(SheetRow& r) {
    auto n = as_int(_id(r.get("refund_id")));
    if (!n) return;
    auto to = refund_ids.find(*n);
    if (to == refund_ids.end()) return;
    r.set("refund_id", to->second);
    // The whole row is kept in step, because the twin search and the new rows read it instead of
    // the row's own cells.
    if (r.full && r.full->has("refund_id")) r.full->set("refund_id", to->second);
  }

  // Takes each row by its number first. A row whose number finds nothing usable is compared by
  // content with the stored records not yet matched, and counts as new when none equals it. Each
  // stored record is matched at most once, which `seen` ensures; what is left unmatched at the end
  // may count as removed.
  void by_number(const std::string& tab, Rows& rows, const std::vector<SheetRow>& stored, const SameCell& same,
                 const std::optional<std::unordered_set<std::string>>& downloaded, TabDiff& d) {
    std::vector<int64_t> ids;
    ids.reserve(stored.size());
    ById by_id;
    for (const auto& s : stored) {
      const auto id = as_int(_id(s.get("id"))).value_or(0);
      ids.push_back(id);
      by_id.emplace(id, &s);
    }
    std::optional<std::string> parent;
    if (auto p = PARENT.find(tab); p != PARENT.end()) parent = p->second;
    // The column that groups the stored records for the twin search: the parent if the tab has
    // one, else its PROBE entry, else the date.
    std::string probe = "date";
    if (parent)
      probe = *parent;
    else if (auto p = PROBE.find(tab); p != PROBE.end())
      probe = p->second;
    Pool pool(stored, ids, probe);

    // The row numbers of this tab that rows of other tabs refer to. Only for these does it matter
    // which of several rows with one number is the original.
    std::set<int64_t> named;
    for (const auto& ref : ID_REFS) {
      if (ref.target != tab) continue;
      if (const Rows* other = rows_of(*origin_.tabs, ref.tab))
        for (const auto& r : *other)
          if (auto n = as_int(_id(r.get(ref.column)))) named.insert(*n);
    }
    const std::set<size_t> skip = _copied_ids(tab, rows, by_id, parent, d.dups, named);

    std::unordered_set<int64_t> seen;
    const std::set<std::string> leave_id = {"id"};
    const bool refunds = tab == "refunds";
    for (size_t i = 0; i < rows.size(); ++i) {
      // These rows are already listed in d.dups and must not be counted a second time as new or
      // unchanged.
      if (skip.count(i)) continue;
      const SheetRow& r = rows[i];
      const auto rid = as_int(_id(r.get("id")));
      const SheetRow* cur = nullptr;
      if (rid)
        if (auto f = by_id.find(*rid); f != by_id.end()) cur = f->second;
      bool copied = false;
      if (cur && parent && r.has(*parent) && _key(r.get(*parent)) != _key(cur->get(*parent))) {
        cur = nullptr;
        copied = true;
      }
      // Only the first row with a number takes the record; a repeat falls through to the search by
      // content.
      if (cur && !seen.count(*rid)) {
        seen.insert(*rid);
        d.idmap[*rid] = *rid;
        if (refunds) refund_ids[*rid] = *rid;
        CellChanges ch = changes_of(r, *cur, leave_id, same);
        if (ch.empty())
          ++d.unchanged;
        else
          d.changed.push_back({describe(tab, *cur), std::move(ch), &r, {*rid}});
        continue;
      }
      const SheetRow* cand = &r;
      // Such a row gets here when its record no longer exists, its parent differs or its number
      // was used already. Only the first case is "gone"; otherwise the row goes on with all its
      // cells.
      if (r.kind == RowKind::Downloaded) {
        if (!rid || !by_id.count(*rid)) {
          ++d.gone;
          continue;
        }
        cand = r.full.get();
      }
      std::vector<std::string> cmp;
      bool filled = false;
      for (const auto& [col, cell] : cand->cells) {
        if (APP_FILLED.count(col)) continue;
        cmp.push_back(col);
        filled = filled || !is_blank(cell);
      }
      // A row with nothing filled in the compared columns isn't paired with a record; it would
      // match on blanks alone.
      if (filled)
        if (auto t = pool.twin(*cand, probe, cmp, seen, same)) {
          const int64_t twin = ids[*t];
          seen.insert(twin);
          if (rid) {
            // Maps the sheet's number to the record found: a row numbered 40 that equals stored
            // record 7 gives idmap[40] = 7.
            d.idmap[*rid] = twin;
            if (refunds) refund_ids[*rid] = twin;
          }
          ++d.unchanged;
          continue;
        }
      if (tab == "order_lines" && copied) {
        SheetRow copy = *cand;
        copy.kind = RowKind::Copied;
        copy.full.reset();
        copy.same = false;
        // A deque keeps its elements in place when one is added at the end, so pointers to earlier
        // copies in new_rows stay valid. The result owns the deque, so the copies live as long as
        // it does.
        result_.made->push_back(std::move(copy));
        cand = &result_.made->back();
      }
      d.new_names.push_back(describe(tab, *cand));
      d.new_rows.push_back(cand);
    }
    for (size_t s = 0; s < stored.size(); ++s) {
      if (seen.count(ids[s])) continue;
      const RowKey k = {ids[s]};
      // A record absent from the download was added afterwards, so its absence from the sheet
      // doesn't mean it was deleted. Without a list of downloaded keys, every unmatched record
      // counts as removed.
      if (downloaded && !downloaded->count(key_code(k))) continue;
      d.removed.push_back({describe(tab, stored[s]), k});
    }
  }

  // Pairs rows and records by the code of their key. The first row with a key is the one compared;
  // later ones are only checked against it. For orders, a last step turns a fitting pair of new
  // row and removed record into a rename.
  void by_identifier(const std::string& tab, Rows& rows, const std::vector<SheetRow>& stored, const SameCell& same,
                     const std::optional<std::unordered_set<std::string>>& downloaded, TabDiff& d) {
    Existing existing;
    std::vector<std::pair<std::string, RowKey>> order;
    for (const auto& s : stored) {
      RowKey k = _rowkey(tab, s);
      std::string code = key_code(k);
      auto [it, made] = existing.insert_or_assign(code, &s);
      // `order` keeps the sequence in which records were read, so the removed ones are listed in
      // that order whatever the map does.
      if (made) order.emplace_back(std::move(code), std::move(k));
    }
    const Columns& key = key_of(tab);
    // Key columns are left out, since the rows were paired on them, and so are the columns that
    // count only on new rows.
    std::set<std::string> leave(key.begin(), key.end());
    if (auto n = NEW_ROWS_ONLY.find(tab); n != NEW_ROWS_ONLY.end()) leave.insert(n->second.begin(), n->second.end());

    std::unordered_map<std::string, const SheetRow*> firsts;
    for (const auto& r : rows) {
      RowKey kk = _rowkey(tab, r);
      std::string code = key_code(kk);
      if (auto f = firsts.find(code); f != firsts.end()) {
        // Whole rows are compared, so a cell missing from a row's own cells isn't taken for a
        // difference. An exact repeat is dropped silently; one that differs is reported in
        // `twice`.
        const SheetRow& a = whole_of(*f->second);
        const SheetRow& b = whole_of(r);
        bool differ = false;
        for (const auto& [col, cell] : a.cells)
          if (!_equal(cell, b.get(col))) differ = true;
        // The first loop saw only the columns of the earlier row. A column that only this row has
        // makes a difference when it is filled.
        for (const auto& [col, cell] : b.cells)
          if (!differ && !a.has(col) && !_equal(cell, Cell{})) differ = true;
        if (differ) d.twice.push_back(describe(tab, b));
        continue;
      }
      firsts.emplace(code, &r);
      auto old = existing.find(code);
      if (old == existing.end()) {
        // A downloaded row whose record has since disappeared is counted, not offered as new.
        if (r.kind == RowKind::Downloaded) {
          ++d.gone;
        } else {
          d.new_names.push_back(describe(tab, r));
          d.new_rows.push_back(&r);
        }
        continue;
      }
      CellChanges ch = changes_of(r, *old->second, leave, same);
      if (ch.empty())
        ++d.unchanged;
      else
        d.changed.push_back({describe(tab, *old->second), std::move(ch), &r, std::move(kk)});
    }
    for (const auto& [code, k] : order) {
      if (firsts.count(code)) continue;
      if (downloaded && !downloaded->count(code)) continue;
      d.removed.push_back({describe(tab, *existing.at(code)), k});
    }
    if (tab == "orders" && !d.removed.empty() && !d.new_rows.empty()) {
      for (const auto& [row, old_id] : _renamed_orders(*origin_.tabs, d.new_rows, d.removed, existing, same)) {
        for (size_t i = 0; i < d.new_rows.size(); ++i)
          if (d.new_rows[i] == row) {
            d.renamed.push_back({d.new_names[i], old_id});
            // new_rows and new_names run in parallel, so both lose the same position.
            d.new_rows.erase(d.new_rows.begin() + static_cast<long>(i));
            d.new_names.erase(d.new_names.begin() + static_cast<long>(i));
            break;
          }
        const std::string gone_key = key_code({_key(old_id)});
        // The old order now counts as renamed and must not be listed as removed too.
        std::erase_if(d.removed, [&](const RemovedRecord& rec) { return key_code(rec.key) == gone_key; });
      }
    }
  }

  db::Connection& conn_;
  const Origin& origin_;
  DiffResult& result_;
};

}  // namespace

// A blank cell also agrees with a stored value equal to the column's required default: where that
// default is 0, a blank against a stored 0 is no change. It doesn't work the other way round: a
// filled cell must equal the stored one.
bool SameCell::operator()(const Cell& sheet, const Cell& stored, const std::string& column) const {
  if (_equal(sheet, stored)) return true;
  if (!defaults_ || !is_blank(sheet)) return false;
  auto d = defaults_->find(column);
  return d != defaults_->end() && _equal(d->second.value, stored);
}

const TabDiff* DiffResult::find(std::string_view tab) const {
  for (const auto& t : tabs)
    if (t.tab == tab) return &t;
  return nullptr;
}

// Finds rows that share a number other tabs refer to, and picks one of them as the original. The
// others are returned by position and added to `dups`. With three rows numbered 12 of which the
// second is as it was, the first and third are the copies.
std::set<size_t> _copied_ids(const std::string& tab, const Rows& rows, const ById& by_id,
                             const std::optional<std::string>& parent, std::vector<CopiedRow>& dups,
                             const std::set<int64_t>& named) {
  std::set<size_t> out;
  if (!REFERRED.count(tab)) return out;
  std::vector<std::pair<int64_t, std::vector<size_t>>> groups;
  std::unordered_map<int64_t, size_t> where;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto n = as_int(_id(rows[i].get("id")));
    if (!n || !named.count(*n)) continue;
    auto [it, made] = where.try_emplace(*n, groups.size());
    if (made) groups.push_back({*n, {}});
    groups[it->second].second.push_back(i);
  }
  for (const auto& [n, members] : groups) {
    if (members.size() < 2) continue;
    const SheetRow* cur = nullptr;
    if (auto f = by_id.find(n); f != by_id.end()) cur = f->second;
    std::optional<size_t> original;
    for (size_t i : members) {
      const SheetRow& r = rows[i];
      // A row known to be untouched is the best sign of the original.
      if (r.kind == RowKind::AsWas || (r.kind == RowKind::Downloaded && r.same)) {
        original = i;
        break;
      }
    }
    // Next best is the first row under the same parent as the stored record; failing that, the
    // first row on the sheet is taken.
    if (!original && cur && parent)
      for (size_t i : members)
        if (_key(rows[i].get(*parent)) == _key(cur->get(*parent))) {
          original = i;
          break;
        }
    if (!original) original = members.front();
    for (size_t i : members) {
      if (i == *original) continue;
      out.insert(i);
      dups.push_back({describe(tab, whole_of(rows[i])), n});
    }
  }
  return out;
}

// Pairs a new order row with a removed order that agrees in all compared cells but the order id,
// and returns the row with the old id. Rows are tried in order, and each takes the first removed
// order that fits.
std::vector<std::pair<const SheetRow*, Cell>> _renamed_orders(const std::vector<std::pair<std::string, Rows>>& tabs,
                                                              const std::vector<const SheetRow*>& new_rows,
                                                              const std::vector<RemovedRecord>& removed,
                                                              const Existing& existing, const SameCell& same) {
  std::unordered_set<std::string> named;
  for (const char* t : {"order_lines", "payments", "refunds"})
    if (const Rows* rows = rows_of(tabs, t))
      for (const auto& r : *rows) named.insert(key_code({_key(r.get("order_id"))}));
  std::vector<std::pair<const SheetRow*, Cell>> out;
  std::unordered_set<std::string> used;
  for (const SheetRow* row : new_rows) {
    // An id that lines, payments or refunds in the upload already use is left as a new order.
    if (named.count(key_code({_key(row->get("order_id"))}))) continue;
    bool filled = false;
    for (const auto& [col, cell] : row->cells)
      if (col != "order_id" && !is_blank(cell)) filled = true;
    // A row with nothing but an id would agree too easily, as its blanks can equal blank or
    // default cells.
    if (!filled) continue;
    for (const auto& rec : removed) {
      const std::string code = key_code(rec.key);
      // One removed order can explain only one rename, so of two equal new rows the second stays
      // new.
      if (used.count(code)) continue;
      auto s = existing.find(code);
      if (s == existing.end()) continue;
      bool fits = true;
      for (const auto& [col, cell] : row->cells) {
        if (col == "order_id" || !s->second->has(col)) continue;
        if (!same(cell, s->second->get(col), col)) {
          fits = false;
          break;
        }
      }
      if (!fits) continue;
      used.insert(code);
      out.emplace_back(row, s->second->get("order_id"));
      break;
    }
  }
  return out;
}

// _prepare must come first, as it works on the same `data` that all later steps read. The returned
// result points into that data, or into copies it owns itself.
DiffResult diff(db::Connection& conn, UploadData& data) {
  _prepare(conn, data);
  DiffResult result;
  result.made = std::make_shared<std::deque<SheetRow>>();
  const bool own = data.downloaded && !data.downloaded->empty();
  bool foreign = false;
  if (own) {
    const auto mark = data_id(conn, false);
    // A file with downloaded keys counts as this database's own only if both marks exist and
    // agree.
    foreign = !data.from || data.from->empty() || !mark || *data.from != *mark;
  }
  Origin origin;
  origin.into_empty = _empty(conn);
  TabList* tabs = &data.tabs;
  if (foreign) {
    // The comparison then runs on this copy. The result holds on to it, because changed and new
    // rows point into it. origin.downloaded stays null, as keys from another database say nothing
    // about the records here.
    result.whole = std::make_shared<TabList>(_whole(data, origin.into_empty));
    tabs = result.whole.get();
  } else if (data.downloaded) {
    origin.downloaded = &*data.downloaded;
  }
  origin.tabs = tabs;
  // An empty database has no records to confuse with the file's, so that case is flagged through
  // into_empty alone.
  origin.foreign = foreign && !origin.into_empty;

  Walk walk(conn, origin, result);
  // Goes by ROUNDTRIP_TABLES, not by the upload's own order, because refunds must be matched
  // before the tabs that point to them.
  for (const auto& t : ROUNDTRIP_TABLES)
    for (auto& [name, rows] : *tabs)
      if (name == t.table) {
        walk.tab(t.table, rows);
        break;
      }
  for (auto& t : result.tabs)
    if (t.tab == "refunds") t.ids = walk.refund_ids;
  return result;
}

// `gone` and `unchanged` don't count: an upload whose rows are all one or the other has no
// changes.
bool has_changes(const DiffResult& d) {
  for (const auto& t : d.tabs)
    if (!t.new_names.empty() || !t.changed.empty() || !t.removed.empty() || !t.dups.empty() || !t.twice.empty() ||
        !t.renamed.empty())
      return true;
  return false;
}

// Names the records that differ from the download as it was written out. The count covers them all
// even when the names are cut to `most`: 30 differences with a limit of 10 return 30 and ten
// names.
std::pair<int64_t, std::vector<std::string>> changed_since(db::Connection& conn, const UploadData& data, size_t most) {
  // Only a download of this very database, known by its mark, explains an
  // empty comparison; a file without a mark never does.
  const auto mark = data_id(conn, false);
  if (!data.downloaded || data.downloaded->empty() || !mark || data.from != mark) return {0, {}};
  UploadData every;
  for (const auto& [tab, rows] : data.tabs) {
    Rows list;
    list.reserve(rows.size());
    // The row's own cells may show only what was edited; the whole row also brings out cells that
    // changed in the database.
    for (const auto& r : rows) list.push_back(r.kind == RowKind::Downloaded && r.full ? *r.full : r);
    every.tabs.emplace_back(tab, std::move(list));
  }
  every.downloaded = data.downloaded;
  // Without the mark, diff would take these rows for another database's.
  every.from = data.from;
  const DiffResult d = diff(conn, every);
  std::vector<std::string> names;
  for (const auto& t : ROUNDTRIP_TABLES) {
    const TabDiff* rec = d.find(t.table);
    if (!rec) continue;
    for (const auto& c : rec->changed) names.push_back(rec->label + " " + c.name);
    // A whole row that finds no record comes out of diff as new; here that means its record is no
    // longer in the database.
    for (const auto& n : rec->new_names) names.push_back(rec->label + " " + n + " (deleted since)");
  }
  const auto count = static_cast<int64_t>(names.size());
  if (names.size() > most) names.resize(most);
  return {count, names};
}

namespace {

nlohmann::ordered_json cell_json(const Cell& c) {
  if (nothing(c)) return nullptr;
  if (const auto* b = std::get_if<bool>(&c)) return *b;
  if (const auto* i = std::get_if<int64_t>(&c)) return *i;
  if (const auto* x = std::get_if<double>(&c)) return *x;
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  return sheet::cell_text(c);
}

// A key of one column is written as the bare value, one of several columns as an array in key
// order.
nlohmann::ordered_json key_json(const RowKey& k) {
  if (k.size() == 1) return cell_json(k.front());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& c : k) out.push_back(cell_json(c));
  return out;
}

nlohmann::ordered_json changes_json(const CellChanges& ch) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [col, pair] : ch) out[col] = {cell_json(pair.first), cell_json(pair.second)};
  return out;
}

nlohmann::ordered_json numbers_json(const std::map<int64_t, int64_t>& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // JSON object names are strings, so the numbers are turned into text; the entries still follow
  // the map's numeric order.
  for (const auto& [a, b] : m) out[std::to_string(a)] = b;
  return out;
}

}  // namespace

// Writes one object per tab, in the order walked. The names starting with an underscore carry
// extra detail, such as keys and number maps, beside the plain lists. It reads the rows behind the
// result's pointers, so it must run while the upload still exists.
nlohmann::ordered_json diff_json(const DiffResult& d) {
  using J = nlohmann::ordered_json;
  J out = J::object();
  for (const auto& t : d.tabs) {
    J rec = J::object();
    rec["key"] = t.key;
    rec["label"] = t.label;
    rec["new"] = t.new_names;
    // Made as arrays outright, so that a tab with no entries gives [] and not null.
    J changed = J::array(), changed_full = J::array();
    for (const auto& c : t.changed) {
      changed.push_back({c.name, changes_json(c.changes)});
      changed_full.push_back({c.name, changes_json(c.changes), describe(t.tab, whole_of(*c.row)), key_json(c.key)});
    }
    rec["changed"] = std::move(changed);
    J removed = J::array(), removed_full = J::array();
    for (const auto& r : t.removed) {
      removed.push_back(r.name);
      removed_full.push_back({r.name, key_json(r.key)});
    }
    rec["removed"] = std::move(removed);
    rec["unchanged"] = t.unchanged;
    rec["gone"] = t.gone;
    J news = J::array();
    for (const SheetRow* r : t.new_rows) news.push_back(describe(t.tab, *r));
    rec["_new"] = std::move(news);
    rec["_changed"] = std::move(changed_full);
    rec["_removed"] = std::move(removed_full);
    rec["_idmap"] = numbers_json(t.idmap);
    J dups = J::array();
    for (const auto& c : t.dups) dups.push_back({c.name, c.id});
    rec["_dups"] = std::move(dups);
    rec["_foreign"] = t.foreign;
    rec["_into_empty"] = t.into_empty;
    rec["_twice"] = t.twice;
    J renamed = J::array();
    for (const auto& r : t.renamed) renamed.push_back({r.name, cell_json(r.old_id)});
    rec["_renamed"] = std::move(renamed);
    // Written only where the numbers were set, which diff does for refunds alone.
    if (t.ids) rec["_ids"] = numbers_json(*t.ids);
    out[t.tab] = std::move(rec);
  }
  return out;
}

}  // namespace kr::roundtrip
