// kestrum-dev import: the workbook import on the data folder in KR_DATA_DIR.
//
//   import open FILE                               {"tabs": [...], "source"} or {"error": the refusal's exact text}
//   import would-lose                              the records a re-import would delete (JSON list)
//   import run FILE [--allow-loss] [--source NAME] {"summary", "findings"} or {"error", "stage"}
//
// A refusal or failure prints JSON and exits 1; "stage" tells whether the
// run stopped "before" the reloaded tables were committed (everything rolled
// back) or "after" (the records are in). No snapshot is taken.
#include "exchange/importer/importer.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace importer_verbs {

namespace {

using nlohmann::ordered_json;

ordered_json finding_json(const kr::importer::Finding& f) {
  auto opt = [](const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); };
  return {{"scope", f.scope},  {"entity", f.entity},    {"field", f.field},       {"workbook", opt(f.workbook)},
          {"app", opt(f.app)}, {"delta", opt(f.delta)}, {"severity", f.severity}, {"detail", opt(f.detail)}};
}

ordered_json findings_json(const std::vector<kr::importer::Finding>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& f : list) out.push_back(finding_json(f));
  return out;
}

int fail(const ordered_json& j) {
  std::cout << j.dump() << "\n";
  return 1;
}

int run(const std::vector<std::string>& a) {
  using namespace kr::importer;
  if (a.empty()) return 2;
  auto conn = kr::db::connect();
  if (a[0] == "would-lose" && a.size() == 1) {
    std::cout << ordered_json(app_only_records(*conn)).dump() << "\n";
    return 0;
  }
  if (a.size() < 2) return 2;
  if (a[0] == "open" && a.size() == 2) {
    try {
      Importer imp(a[1], *conn);
      std::cout << ordered_json{{"tabs", imp.tab_names()}, {"source", imp.source_name}}.dump() << "\n";
      return 0;
    } catch (const WorkbookError& e) {
      return fail({{"error", e.what()}});
    } catch (const std::system_error& e) {
      return fail({{"error", e.what()}, {"unreadable", true}});
    }
  }
  if (a[0] == "run") {
    const bool allow_loss = kr::dev::flag(a, "--allow-loss");
    const auto source = kr::dev::option(a, "--source");
    std::optional<Importer> imp;
    try {
      imp.emplace(a[1], *conn, source);
    } catch (const WorkbookError& e) {
      return fail({{"error", e.what()}, {"stage", "open"}});
    } catch (const std::system_error& e) {
      return fail({{"error", e.what()}, {"stage", "open"}, {"unreadable", true}});
    }
    try {
      Summary s = imp->run(allow_loss);
      ordered_json counts = ordered_json::object();
      for (const auto& [table, n] : s.counts) counts[table] = n;
      ordered_json summary = {{"errors", findings_json(s.errors)},
                              {"warnings", findings_json(s.warnings)},
                              {"matched", findings_json(s.matched)},
                              {"tagged_testing", findings_json(s.tagged_testing)},
                              {"counts", counts},
                              {"run_at", s.run_at}};
      std::cout << ordered_json{{"summary", summary}, {"findings", findings_json(imp->findings)}}.dump() << "\n";
      return 0;
    } catch (const ImportIncomplete& e) {
      conn->rollback();
      return fail({{"error", e.what()}, {"stage", "after"}});
    } catch (const std::exception& e) {
      conn->rollback();
      return fail({{"error", e.what()}, {"stage", "before"}});
    }
  }
  return 2;
}

KR_DEV_COMMAND("import",
               "open FILE                                 the tabs found, or the refusal's exact text\n"
               "would-lose                                the records a re-import would delete\n"
               "run FILE [--allow-loss] [--source NAME]   the summary and the findings, or where it stopped",
               run, "open", "would-lose", "run");

}  // namespace

}  // namespace importer_verbs
