// kestrum-dev coa report-form: the lab report form's rules, from outside.
//
//   coa report-form STRENGTH NAME=VALUE...
//       reads the fields as the report form would for a lot of STRENGTH mg
//       per vial ("-" for a lot without one) and prints each value in
//       column order ("column<TAB>value as JSON"), then "problem<TAB>" and
//       the problem text ("" when there is none). A field given twice keeps
//       its first value, as a posted form does.
#include <iostream>

#include "core/json.h"
#include "core/num.h"
#include "dev.h"
#include "fixtures.h"
#include "lots/lab_reports.h"

namespace coa_report_form_verbs {

namespace {

using kr::Value;

int report_form(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  std::optional<double> strength;
  if (a[1] != "-") {
    strength = kr::num::parse_number(a[1]);
    if (!strength) {
      std::cerr << "STRENGTH is a number of mg, or -: " << a[1] << "\n";
      return 2;
    }
  }
  kr::Map form;
  for (size_t i = 2; i < a.size(); ++i) {
    const size_t eq = a[i].find('=');
    if (eq == std::string::npos) {
      std::cerr << "not NAME=VALUE: " << a[i] << "\n";
      return 2;
    }
    const std::string name = a[i].substr(0, eq);
    if (!form.contains(name)) form.set(name, Value(a[i].substr(eq + 1)));
  }
  const auto [values, problem] = kr::lots::report_form_values(form, strength);
  for (const auto& [column, value] : values) std::cout << column << "\t" << kr::json::dumps(value) << "\n";
  std::cout << "problem\t" << problem << "\n";
  return 0;
}

int report_form_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(report_form, a); }

}  // namespace

KR_DEV_COMMAND("coa", "report-form STRENGTH NAME=VALUE...  the lab report form's values and problem text",
               report_form_cmd, "report-form");

}  // namespace coa_report_form_verbs
