// kestrum-dev helpers: Help's task cards and quick answers.
//
//   helpers help-tasks [--mac|--windows]   the cards: key, title, sub, go, then each step
//   helpers help-faq [--mac|--windows]     the quick answers: question, then answer
//
// Without a choice, in the words of this computer.
#include "helpers/help.h"

#include <iostream>

#include "dev.h"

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
  if (a[0] == "help-faq") {
    for (const auto& pair : kr::helpers::help_faq(mac))
      std::cout << pair.as_list()[0].str() << "\n  " << pair.as_list()[1].str() << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("helpers", "help-tasks [--mac|--windows]\nhelp-faq [--mac|--windows]", help_cmd, "help-tasks",
               "help-faq");

}  // namespace
