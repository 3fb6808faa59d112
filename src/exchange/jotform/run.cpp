// The import run: every ready submission of an export brought in once,
// within the caller's transaction, and the screenshots of a run that was
// rolled back deleted again; the one-transaction import the page and the
// developer tool share.
#include <algorithm>

#include "calc/stock/movements.h"
#include "core/log.h"
#include "db/db.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/ezforms/stock.h"
#include "exchange/jotform/jotform.h"
#include "files/access.h"
#include "files/files.h"

namespace kr::jotform {

namespace {

// The export as a zip, when it opens as one; an EZFormz file, or a file
// already gone, has none (its screenshots stay on EZFormz).
std::optional<ExportZip> open_zip(const std::filesystem::path& path) {
  try {
    return std::optional<ExportZip>(std::in_place, path);
  } catch (const archive::NotAZip&) {
  } catch (const std::filesystem::filesystem_error&) {
  }
  return std::nullopt;
}

}  // namespace

void _import_forms(db::Connection& conn, const std::filesystem::path& path, const std::vector<forms::ExportForm>& forms,
                   const std::map<std::string, std::string>& ship_dates, const std::optional<std::string>& who,
                   forms::Counts& got) {
  std::set<std::string> have = done_ids(conn);
  const forms::PickMap picks = forms::mapping(conn, forms);
  std::map<std::string, std::string> pmap;
  std::map<std::string, int> kmap;
  for (const auto& [key, pick] : picks) {
    pmap[key] = pick.sku;
    kmap[key] = pick.kit;
  }
  const std::set<std::string> known = known_skus(conn);
  const calc::BlockedContext blocked = calc::_blocked_context(conn);

  got.orders = got.customers = got.proofs = got.replacements = got.skipped = got.proofs_refused = 0;
  got.files.clear();
  got.to_pack = got.cancelled = got.proofs_too_large = 0;
  got.made.clear();
  got.at_sid.clear();
  got.at_form.clear();

  const std::optional<ExportZip> z = open_zip(path);

  // Requests are noted on orders, so every order of the export goes in
  // before the first request is read.
  std::vector<const forms::ExportForm*> order;
  for (const auto& f : forms) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const forms::ExportForm* a, const forms::ExportForm* b) {
    return a->kind == "orders" && b->kind != "orders";
  });
  for (const forms::ExportForm* f : order) {
    std::vector<const forms::Submission*> subs;
    for (const auto& s : f->subs) subs.push_back(&s);
    std::stable_sort(subs.begin(), subs.end(),
                     [](const forms::Submission* a, const forms::Submission* b) { return a->date < b->date; });
    const auto ship = ship_dates.find(f->form_id);
    const std::optional<std::string> ship_date =
        ship == ship_dates.end() ? std::nullopt : std::optional<std::string>(ship->second);
    got.at_form = f->form_id;
    for (const forms::Submission* s : subs) {
      got.at_sid = s->sid;
      const bool in = have.count(s->sid) > 0;
      if (s->progress && *s->progress == "cancelled" && !in) {
        ++got.cancelled;
        continue;
      }
      if (in || _why_not(conn, *f, *s, pmap, known, {}, false, &blocked)) {
        if (!in) ++got.skipped;
        continue;
      }
      if (f->kind == "orders")
        _bring_in(conn, z ? &*z : nullptr, *f, *s, pmap, kmap, ship_date, who, got);
      else
        _replacement(conn, *f, *s, got);
      have.insert(s->sid);
    }
  }
  got.at_sid.clear();
  got.at_form.clear();
}

forms::Counts& import_forms(db::Connection& conn, const std::filesystem::path& path,
                            const std::vector<forms::ExportForm>& forms,
                            const std::map<std::string, std::string>& ship_dates, const std::optional<std::string>& who,
                            forms::Counts& got) {
  auto open = db::books_unlocked(conn);
  _import_forms(conn, path, forms, ship_dates, who, got);
  return got;
}

forms::Counts import_forms(db::Connection& conn, const std::filesystem::path& path,
                           const std::vector<forms::ExportForm>& forms,
                           const std::map<std::string, std::string>& ship_dates,
                           const std::optional<std::string>& who) {
  forms::Counts got;
  import_forms(conn, path, forms, ship_dates, who, got);
  return got;
}

void undo_files(db::Connection& conn, const forms::Counts& got) {
  if (got.files.empty()) return;
  const std::filesystem::path proofs = files::roots()->proof;
  for (const auto& name : got.files) {
    // A proof saved before the run may have the same stored name: its file
    // is not this run's to delete.
    if (!conn.execute("SELECT 1 FROM payment_proofs WHERE stored_name = ?", {Value(name)}).scalar().is_none()) continue;
    files::delete_file(name, proofs);
  }
}

void import_in_one_go(db::Connection& conn, const std::filesystem::path& path,
                      const std::vector<forms::ExportForm>& forms, const ImportChoices& choices, forms::Counts& got,
                      const std::function<void()>& before_commit) {
  if (conn.in_transaction()) throw Error("an import has to begin outside any other transaction");
  db::_write_lock(conn);
  try {
    if (choices.catalog) {
      got.catalog = ezforms::apply_catalog(conn, forms, forms::mapping(conn, forms));
      got.stock =
          ezforms::import_stock(conn, forms, forms::mapping(conn, forms), ezforms::form_kinds(conn), done_ids(conn));
    }
    import_forms(conn, path, forms, choices.ship_dates, choices.who, got);
    if (before_commit) before_commit();
    conn.commit();
  } catch (...) {
    bool undone = false;
    try {
      conn.rollback();
      undone = true;
      undo_files(conn, got);
    } catch (const std::exception& e) {
      // The first error is the one to report; the files stay when the
      // rollback itself failed, since rows may still name them.
      log::warning(std::string(undone ? "the import's screenshots" : "the import") +
                   " couldn't be undone: " + log::repr(e));
    }
    throw;
  }
}

bool rebuild_movements(db::Connection& conn, const forms::Counts& got) {
  const calc::Ids lots = got.stock ? got.stock->lots : calc::Ids{};
  if (got.made.empty() && lots.empty()) return false;
  calc::regenerate_movements(conn, got.made, lots);
  return true;
}

}  // namespace kr::jotform
