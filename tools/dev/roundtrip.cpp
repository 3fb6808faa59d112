// kestrum-dev roundtrip: the editable workbook written and read back.
//
//   roundtrip export DATA OUT.xlsx [--template]   writes the workbook of a data folder
//   roundtrip read FILE.xlsx                      the upload data as JSON, then the notes
//   roundtrip read FILE.csv... [--tab TAB]        the same for CSV files
//   roundtrip columns TAB                         the tab's columns, one a line
//   roundtrip guide                               the column guide, tab-separated
//   roundtrip cell OP VALUE...                    norm, store, id, key (one value), zip, equal (two)
//   roundtrip diff DATA FILE.xlsx                 the comparison with the data folder as JSON, then
//   roundtrip diff DATA FILE.csv... [--tab TAB]   has_changes and changed_since, one a line
//   roundtrip describe TAB ROW_JSON               the row's name (ROW_JSON an object of cells)
//   roundtrip allowed DATA TABLE                  the table's allowed lists as JSON
//   roundtrip defaults DATA TABLE                 the NOT NULL defaults as JSON, each with its form
//   roundtrip rule NAME --data-dir DATA --table TAB --row ROW_JSON [--match VALUE] [--cols A,B] [--now ISO]
//       one row check (cells, refs, rules, page, whose-kept, whose-new, rep-code, move, own, refund,
//       payment-credit, return) inside a savepoint always rolled back: "ok" (refund, payment-credit and
//       return also print what they wrote or gave, as JSON), or the refusal with exit status 1
//   roundtrip check --data-dir DATA FILE.xlsx | FILE.csv... [--table TAB] [--now ISO]
//       the trial run: its problems and totals as JSON, the database left as it was
//   roundtrip apply --data-dir DATA --mode merge|replace FILE.xlsx | FILE.csv... [--table TAB] [--now ISO]
//       the upload applied (no snapshot taken): the summary per tab and the messages as JSON
//
// A VALUE is a JSON literal (12 an integer, 12.0 a real, "abc", null, true),
// or day:YYYY-MM-DD, or moment:YYYY-MM-DDTHH:MM:SS.
#include "exchange/roundtrip/roundtrip.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "dev.h"
#include "exchange/exporter/editable.h"
#include "fixtures.h"
#include "paths/paths.h"

namespace roundtrip_verbs {

namespace {

namespace rt = kr::roundtrip;
using kr::sheet::Cell;
using nlohmann::ordered_json;

ordered_json cell_json(const Cell& c) {
  if (std::holds_alternative<std::monostate>(c)) return nullptr;
  if (const auto* b = std::get_if<bool>(&c)) return *b;
  if (const auto* i = std::get_if<int64_t>(&c)) return *i;
  if (const auto* d = std::get_if<double>(&c)) return *d;
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  return {{"date", kr::sheet::cell_text(c)}};
}

ordered_json row_json(const rt::SheetRow& r) {
  ordered_json cells = ordered_json::object();
  for (const auto& [name, cell] : r.cells) cells[name] = cell_json(cell);
  return cells;
}

const char* kind_name(rt::RowKind k) {
  switch (k) {
    case rt::RowKind::Downloaded:
      return "Downloaded";
    case rt::RowKind::AsWas:
      return "AsWas";
    case rt::RowKind::Copied:
      return "Copied";
    default:
      return "Plain";
  }
}

void print(const rt::UploadData& data, const rt::Notes& notes) {
  ordered_json out = ordered_json::object();
  ordered_json tabs = ordered_json::object();
  for (const auto& [tab, rows] : data.tabs) {
    ordered_json list = ordered_json::array();
    for (const auto& r : rows) {
      ordered_json j = {{"kind", kind_name(r.kind)}, {"cells", row_json(r)}};
      if (r.kind == rt::RowKind::Downloaded) {
        j["same"] = r.same;
        j["full"] = r.full ? row_json(*r.full) : ordered_json(nullptr);
      }
      list.push_back(std::move(j));
    }
    tabs[tab] = std::move(list);
  }
  out["tabs"] = std::move(tabs);
  if (data.downloaded) {
    ordered_json keys = ordered_json::object();
    for (const auto& [tab, list] : *data.downloaded) {
      ordered_json l = ordered_json::array();
      for (const auto& key : list) {
        ordered_json k = ordered_json::array();
        for (const auto& c : key) k.push_back(cell_json(c));
        l.push_back(std::move(k));
      }
      keys[tab] = std::move(l);
    }
    out["_downloaded"] = std::move(keys);
  }
  if (data.from) out["_from"] = *data.from;
  std::cout << out.dump(2) << "\n";
  for (const auto& n : notes) std::cout << n << "\n";
}

std::optional<Cell> parse_value(const std::string& s) {
  if (s.rfind("day:", 0) == 0) {
    if (auto d = kr::clock::parse_day(s.substr(4))) return Cell(*d);
    return std::nullopt;
  }
  if (s.rfind("moment:", 0) == 0) {
    int h = 0, m = 0, sec = 0;
    auto d = kr::clock::parse_day(s.substr(7, 10));
    if (!d || s.size() < 26 || std::sscanf(s.c_str() + 18, "%2d:%2d:%2d", &h, &m, &sec) != 3) return std::nullopt;
    return Cell(kr::sheet::DateTime{*d, h, m, sec});
  }
  const auto j = ordered_json::parse(s, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  if (j.is_null()) return Cell{};
  if (j.is_boolean()) return Cell(j.get<bool>());
  if (j.is_number_integer()) return Cell(j.get<int64_t>());
  if (j.is_number()) return Cell(j.get<double>());
  if (j.is_string()) return Cell(j.get<std::string>());
  return std::nullopt;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The upload of the files named after `from`: one workbook, or CSV files
// (--tab or --table: the tab of a single CSV file). Other "--name value"
// options are passed over.
std::pair<rt::UploadData, rt::Notes> read_upload(const std::vector<std::string>& a, size_t from) {
  auto tab = kr::dev::option(a, "--tab");
  if (!tab) tab = kr::dev::option(a, "--table");
  std::vector<std::string> files;
  for (size_t i = from; i < a.size(); ++i) {
    if (a[i].starts_with("--")) {
      ++i;
      continue;
    }
    files.push_back(a[i]);
  }
  if (files.empty()) throw std::runtime_error("no file given");
  const std::string& first = files[0];
  if (files.size() == 1 && !tab && first.size() > 5 && first.substr(first.size() - 5) == ".xlsx")
    return rt::read_workbook(first);
  std::vector<rt::CsvFile> csvs;
  for (const auto& f : files)
    csvs.push_back(
        {std::filesystem::path(f).filename().string(), read_bytes(f), files.size() == 1 ? tab : std::nullopt});
  return rt::read_csvs(csvs);
}

std::unique_ptr<kr::db::Connection> open_data(const std::string& folder) {
  ::setenv("KR_DATA_DIR", folder.c_str(), 1);
  kr::paths::load();
  return kr::db::connect();
}

const char* form_name(rt::DefaultForm f) {
  switch (f) {
    case rt::DefaultForm::Quoted:
      return "quoted";
    case rt::DefaultForm::Integer:
      return "integer";
    case rt::DefaultForm::Real:
      return "real";
    default:
      return "text";
  }
}

// A row of cells from a JSON object: text, numbers, true/false and null as
// themselves, {"date": "YYYY-MM-DD"} as a day.
std::optional<rt::SheetRow> row_of(const std::string& text) {
  const auto j = ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  rt::SheetRow row;
  for (const auto& [k, v] : j.items()) {
    if (v.is_object()) {
      if (!v.contains("date") || !v["date"].is_string()) return std::nullopt;
      auto d = kr::clock::parse_day(v["date"].get<std::string>());
      if (!d) return std::nullopt;
      row.cells.emplace_back(k, Cell(*d));
      continue;
    }
    auto c = parse_value(v.dump());
    if (!c) return std::nullopt;
    row.cells.emplace_back(k, *c);
  }
  return row;
}

kr::Value rows_json(kr::db::Connection& conn, const std::string& sql, const kr::db::Params& p) {
  return kr::Value(conn.execute(sql, p).fetchall_values());
}

kr::Value two(const char* a, kr::Value va, const char* b = nullptr, kr::Value vb = {}) {
  kr::Map m;
  m.set(a, std::move(va));
  if (b) m.set(b, std::move(vb));
  return kr::Value(std::move(m));
}

// The clock pinned to --now (YYYY-MM-DD, noon, or YYYY-MM-DDTHH:MM:SS), local time.
std::unique_ptr<kr::clock::Pin> pin_now(const std::optional<std::string>& now) {
  if (!now) return nullptr;
  auto d = kr::clock::parse_day(now->substr(0, 10));
  if (!d) throw std::runtime_error("not a day: " + *now);
  kr::clock::Local l;
  l.day = *d;
  l.hour = 12;
  if (now->size() == 19 && std::sscanf(now->c_str() + 11, "%2d:%2d:%2d", &l.hour, &l.minute, &l.second) != 3)
    throw std::runtime_error("not a moment: " + *now);
  return std::make_unique<kr::clock::Pin>(kr::clock::from_local(l));
}

int rule(const std::vector<std::string>& a) {
  namespace dev = kr::dev;
  const auto data = dev::option(a, "--data-dir"), table = dev::option(a, "--table"), row_text = dev::option(a, "--row");
  if (a.size() < 2 || !data || !table || !row_text) return 2;
  const std::string name = a[1];
  auto row = row_of(*row_text);
  if (!row) return 2;
  std::optional<Cell> match;
  if (auto m = dev::option(a, "--match")) {
    match = parse_value(*m);
    if (!match) return 2;
  }
  rt::ChangedCols cols;
  if (auto c = dev::option(a, "--cols")) {
    cols.emplace();
    std::string part;
    for (size_t i = 0; i <= c->size(); ++i) {
      if (i == c->size() || (*c)[i] == ',') {
        if (!part.empty()) cols->insert(part);
        part.clear();
      } else {
        part += (*c)[i];
      }
    }
  }
  auto pin = pin_now(dev::option(a, "--now"));
  auto conn = open_data(*data);
  const std::optional<Cell> key = match ? std::optional<Cell>(rt::_key(*match)) : std::nullopt;
  auto key_column = [&] { return rt::key_of(*table).at(0); };
  std::optional<kr::Value> shown;
  int status = 0;
  {
    kr::db::Savepoint sp(*conn);
    try {
      if (name == "cells") {
        rt::Columns all;
        for (const auto& [c, v] : row->cells) all.push_back(c);
        rt::_checked(*conn, *table, *row, all);
      } else if (name == "refs") {
        rt::_check_refs(*conn, *table, *row, match.has_value());
      } else if (name == "rules") {
        rt::_rules(*table, *row, cols);
        if (*table == "payments") rt::_positive(*row);
      } else if (name == "page") {
        rt::_page_rules(*conn, *table, *row, cols, key);
      } else if (name == "whose-kept") {
        rt::_whose_kept(*conn, *table, key_column(), *row);
      } else if (name == "whose-new") {
        rt::_whose_new(*row, *table);
      } else if (name == "rep-code") {
        rt::_rep_code(*conn, *table, key_column(), *row);
      } else if (name == "move") {
        rt::_move_ok(*conn, *row);
      } else if (name == "own") {
        rt::_own_ok(*conn, *table, *row);
      } else if (name == "refund") {
        rt::RunContext ctx;
        const int64_t rid =
            rt::_save_refund(*conn, *row, match ? std::optional<Cell>(rt::_id(*match)) : std::nullopt, ctx);
        shown = two("refund", rows_json(*conn, "SELECT * FROM refunds WHERE id = ?", {kr::Value(rid)}), "store_credit",
                    rows_json(*conn,
                              "SELECT customer_id, date, amount, order_id, refund_id, note "
                              "FROM store_credit WHERE refund_id = ? ORDER BY id",
                              {kr::Value(rid)}));
      } else if (name == "payment-credit") {
        // The payment row written first (added, or --match changed), then its credit.
        rt::Columns all;
        for (const auto& [c, v] : row->cells)
          if (c != "id") all.push_back(c);
        const kr::Map vals = rt::_checked(*conn, "payments", *row, all);
        int64_t pid;
        if (match) {
          pid = rt::value_of(rt::_id(*match)).as_int();
          if (!vals.empty()) kr::db::update(*conn, "payments", vals, "id", kr::Value(pid));
        } else {
          pid = kr::db::insert(*conn, "payments", vals);
        }
        rt::_payment_credit(*conn, pid);
        shown = two("store_credit", rows_json(*conn,
                                              "SELECT customer_id, date, amount, order_id, payment_id, note "
                                              "FROM store_credit WHERE payment_id = ? ORDER BY id",
                                              {kr::Value(pid)}));
      } else if (name == "return") {
        rt::RunContext ctx;
        std::optional<int64_t> own;
        if (match) own = rt::value_of(rt::_id(*match)).as_int();
        shown = kr::Value(rt::_return_values(*conn, *row, ctx, own));
      } else {
        sp.rollback();
        return 2;
      }
    } catch (const kr::roundtrip::Refusal& e) {
      std::cout << e.what() << "\n";
      status = 1;
    } catch (const kr::db::BadValue& e) {
      std::cout << e.what() << "\n";
      status = 1;
    }
    sp.rollback();
  }
  if (status == 0) {
    std::cout << "ok\n";
    if (shown) std::cout << kr::json::dumps(*shown, {.ensure_ascii = false}) << "\n";
  }
  return status;
}

ordered_json totals_json(const rt::Totals& t) {
  return *kr::json::parse(kr::json::dumps(kr::Value(rt::totals_map(t))));
}

// check: the trial run's problems and totals; apply: the summary.
int run_upload(const std::vector<std::string>& a) {
  const auto data_dir = kr::dev::option(a, "--data-dir");
  if (!data_dir) return 2;
  auto pin = pin_now(kr::dev::option(a, "--now"));
  auto conn = open_data(*data_dir);
  auto [data, notes] = read_upload(a, 1);
  ordered_json out = ordered_json::object();
  if (a[0] == "check") {
    auto [problems, totals] = rt::check(*conn, data);
    out["problems"] = problems;
    out["totals"] = totals_json(totals);
  } else {
    const auto mode = kr::dev::option(a, "--mode");
    if (!mode) return 2;
    const rt::ApplySummary s = rt::apply(*conn, data, *mode);
    out["mode"] = s.mode;
    ordered_json tables = ordered_json::object();
    for (const auto& [tab, t] : s.tables)
      tables[tab] = {{"label", t.label}, {"added", t.added}, {"updated", t.updated}, {"removed", t.removed}};
    out["tables"] = std::move(tables);
    out["errors"] = s.errors;
  }
  out["notes"] = notes;
  std::cout << kr::json::dumps(out, {.indent = 2, .ensure_ascii = false}) << "\n";
  return 0;
}

int body(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& verb = a[0];
  if (verb == "rule") return rule(a);
  if ((verb == "check" || verb == "apply") && a.size() >= 2) return run_upload(a);
  if (verb == "diff" && a.size() >= 3) {
    auto conn = open_data(a[1]);
    auto [data, notes] = read_upload(a, 2);
    const rt::DiffResult d = rt::diff(*conn, data);
    std::cout << kr::json::dumps(rt::diff_json(d), {.indent = 2, .ensure_ascii = false}) << "\n";
    std::cout << "has_changes " << (rt::has_changes(d) ? "yes" : "no") << "\n";
    auto [count, names] = rt::changed_since(*conn, data);
    std::cout << "changed_since " << count << "\n";
    for (const auto& n : names) std::cout << n << "\n";
    return 0;
  }
  if (verb == "describe" && a.size() == 3) {
    const auto j = ordered_json::parse(a[2], nullptr, false);
    if (j.is_discarded() || !j.is_object()) return 2;
    rt::SheetRow row;
    for (const auto& [k, v] : j.items()) {
      auto c = parse_value(v.dump());
      if (!c) return 2;
      row.cells.emplace_back(k, *c);
    }
    std::cout << rt::describe(a[1], row) << "\n";
    return 0;
  }
  if (verb == "allowed" && a.size() == 3) {
    auto conn = open_data(a[1]);
    ordered_json out = ordered_json::object();
    for (const auto& [col, values] : rt::_allowed(*conn, a[2])) out[col] = values;
    std::cout << kr::json::dumps(out, {.ensure_ascii = false}) << "\n";
    return 0;
  }
  if (verb == "defaults" && a.size() == 3) {
    auto conn = open_data(a[1]);
    ordered_json out = ordered_json::object();
    for (const auto& [col, d] : rt::_required_defaults(*conn, a[2]))
      out[col] = {{"value", cell_json(d.value)}, {"form", form_name(d.form)}};
    std::cout << kr::json::dumps(out, {.ensure_ascii = false}) << "\n";
    return 0;
  }
  if (verb == "export" && (a.size() == 3 || (a.size() == 4 && a[3] == "--template"))) {
    ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
    kr::paths::load();
    auto conn = kr::db::connect();
    kr::exporter::to_editable_xlsx(*conn, a[2], a.size() == 4);
    std::cout << "ok\n";
    return 0;
  }
  if (verb == "read" && a.size() >= 2) {
    auto [data, notes] = read_upload(a, 1);
    print(data, notes);
    return 0;
  }
  if (verb == "columns" && a.size() == 2) {
    for (const auto& c : rt::sheet_columns(a[1])) std::cout << c << "\n";
    return 0;
  }
  if (verb == "guide" && a.size() == 1) {
    for (const auto& g : rt::column_guide())
      std::cout << g.tab << "\t" << g.column << "\t" << g.what << "\t" << g.format << "\t" << g.example << "\n";
    return 0;
  }
  if (verb == "cell" && a.size() >= 3) {
    const std::string& op = a[1];
    std::vector<Cell> v;
    for (size_t i = 2; i < a.size(); ++i) {
      auto c = parse_value(a[i]);
      if (!c) return 2;
      v.push_back(*c);
    }
    if (v.size() == 1) {
      if (op == "norm") return std::cout << cell_json(rt::_norm(v[0])).dump() << "\n", 0;
      if (op == "store") return std::cout << cell_json(rt::_store(v[0])).dump() << "\n", 0;
      if (op == "id") return std::cout << cell_json(rt::_id(v[0])).dump() << "\n", 0;
      if (op == "key") return std::cout << cell_json(rt::_key(v[0])).dump() << "\n", 0;
    }
    if (v.size() == 2) {
      if (op == "zip") return std::cout << cell_json(rt::_zip(v[0], v[1])).dump() << "\n", 0;
      if (op == "equal") return std::cout << (rt::_equal(v[0], v[1]) ? "true" : "false") << "\n", 0;
    }
  }
  return 2;
}

int run(const std::vector<std::string>& a) { return kr::dev::run_guarded(body, a); }

KR_DEV_COMMAND(
    "roundtrip",
    "export DATA OUT.xlsx [--template]   the editable workbook of a data folder\n"
    "read FILE.xlsx                      the upload data as JSON, then the notes\n"
    "read FILE.csv... [--tab TAB]        the same for CSV files\n"
    "columns TAB                         the tab's columns\n"
    "guide                               the column guide, tab-separated\n"
    "cell OP VALUE...                    norm, store, id, key, zip (VALUE COUNTRY), equal (A B)\n"
    "diff DATA FILE.xlsx | FILE.csv... [--tab TAB]   the comparison as JSON, has_changes, changed_since\n"
    "describe TAB ROW_JSON               the row's name\n"
    "allowed DATA TABLE                  the table's allowed lists\n"
    "defaults DATA TABLE                 the table's NOT NULL defaults with their forms\n"
    "rule NAME --data-dir DATA --table TAB --row ROW_JSON [--match V] [--cols A,B] [--now ISO]   one row check\n"
    "check --data-dir DATA FILE.xlsx | FILE.csv... [--table TAB] [--now ISO]   the trial run's problems and totals\n"
    "apply --data-dir DATA --mode merge|replace FILE... [--table TAB] [--now ISO]   the upload applied",
    run, "export", "read", "columns", "guide", "cell", "diff", "describe", "allowed", "defaults", "rule", "check",
    "apply");

}  // namespace

}  // namespace roundtrip_verbs
