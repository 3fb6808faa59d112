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
#include "dev.h"
#include "exchange/exporter/editable.h"
#include "fixtures.h"
#include "paths/paths.h"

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

// The upload of the files named after `from`: one workbook, or CSV files.
std::pair<rt::UploadData, rt::Notes> read_upload(const std::vector<std::string>& a, size_t from) {
  const auto tab = kr::dev::option(a, "tab");
  std::vector<std::string> files;
  for (size_t i = from; i < a.size(); ++i) {
    if (a[i] == "--tab") {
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

int body(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& verb = a[0];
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

KR_DEV_COMMAND("roundtrip",
               "export DATA OUT.xlsx [--template]   the editable workbook of a data folder\n"
               "read FILE.xlsx                      the upload data as JSON, then the notes\n"
               "read FILE.csv... [--tab TAB]        the same for CSV files\n"
               "columns TAB                         the tab's columns\n"
               "guide                               the column guide, tab-separated\n"
               "cell OP VALUE...                    norm, store, id, key, zip (VALUE COUNTRY), equal (A B)\n"
               "diff DATA FILE.xlsx | FILE.csv... [--tab TAB]   the comparison as JSON, has_changes, changed_since\n"
               "describe TAB ROW_JSON               the row's name\n"
               "allowed DATA TABLE                  the table's allowed lists\n"
               "defaults DATA TABLE                 the table's NOT NULL defaults with their forms",
               run, "export", "read", "columns", "guide", "cell", "diff", "describe", "allowed", "defaults");

}  // namespace
