// kestrum-dev helpers: Help's task cards and quick answers.
//
//   helpers help-tasks [--mac|--windows]   the cards: key, title, sub, go, then each step
//   helpers help-faq [--mac|--windows]     the quick answers: question, then answer
//   helpers help-setup DB                  the set-up checklist: done or to do, the step, its page
//   updates enabled                        "on" or "off": this copy's updates switch
//
// Without a choice, in the words of this computer.
#include "helpers/help.h"

#include <filesystem>
#include <iostream>

#include "core/error.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "updates/updates.h"

namespace help_verbs {

namespace {

using kr::Value;

bool mac_words(const std::vector<std::string>& a) {
  for (const auto& s : a) {
    if (s == "--mac") return true;
    if (s == "--windows") return false;
  }
  return kr::paths::on_mac();
}

int help_cmd(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const bool mac = mac_words(a);
  if (a[0] == "help-tasks") {
    for (const auto& card : kr::helpers::help_tasks(mac)) {
      const auto& go = card.get("go").as_list();
      std::cout << card.get("key").str() << "\t" << card.get("title").str() << "\t" << card.get("sub").str() << "\t"
                << go[0].str() << "\t" << go[2].str() << "\t" << card.get("more").str() << "\n";
      int n = 0;
      for (const auto& step : card.get("steps").as_list()) std::cout << "  " << ++n << ". " << step.str() << "\n";
    }
    return 0;
  }
  if (a[0] == "help-setup") {
    if (a.size() < 2) return 2;
    std::filesystem::path p(a[1]);
    if (std::filesystem::is_directory(p)) p /= "kestrum.db";
    if (!std::filesystem::exists(p)) throw kr::Error("no database at " + p.string());
    auto conn = kr::db::connect(p);
    const auto done = kr::helpers::setup_done(*conn);
    const auto& steps = kr::helpers::SETUP_STEPS();
    for (size_t i = 0; i < steps.size(); ++i)
      std::cout << (done[i] ? "done" : "to do") << "\t" << steps[i].label << "\t" << steps[i].endpoint
                << (steps[i].needs.empty() ? "" : " (" + steps[i].needs + ")") << "\n";
    return 0;
  }
  if (a[0] == "help-faq") {
    for (const auto& pair : kr::helpers::help_faq(mac))
      std::cout << pair.as_list()[0].str() << "\n  " << pair.as_list()[1].str() << "\n";
    return 0;
  }
  return 2;
}

int help_guarded(const std::vector<std::string>& a) { return kr::dev::run_guarded(help_cmd, a); }

int updates_cmd(const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0] != "enabled") return 2;
  std::cout << (kr::updates::ENABLED ? "on" : "off") << "\n";
  return 0;
}

KR_DEV_COMMAND("helpers", "help-tasks [--mac|--windows]\nhelp-faq [--mac|--windows]\nhelp-setup DB", help_guarded,
               "help-tasks", "help-faq", "help-setup");
KR_DEV_COMMAND("updates", "enabled", updates_cmd, "enabled");

}  // namespace

}  // namespace help_verbs
