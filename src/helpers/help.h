// Help's "How do I..." task cards and quick answers, written in the words of
// a Windows computer and turned into Mac words on a Mac.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "paths/paths.h"
#include "paths/words.h"

namespace kr::db {
class Connection;
}

namespace kr::helpers {

struct HelpTask {
  std::string key, title, sub;
  std::vector<std::string> steps;
  std::string go_endpoint;  // the page the card links to
  Map go_args;              // its address arguments (usually none)
  std::string go_label;
  std::string more;  // the area of the app the card belongs to
};
// The 26 cards, in Windows words, in the order Help shows them.
const std::vector<HelpTask>& HELP_TASKS();

// The cards as maps {key, title, sub, steps, go: (endpoint, args, label),
// more}; with `mac`, title, sub and each step in Mac words.
List help_tasks(bool mac = paths::on_mac());
// The quick answers as (question, answer) pairs; with `mac`, the questions
// that have Mac wording take it whole.
List help_faq(bool mac = paths::on_mac());

// One first step of a new business, as Help's set-up checklist lists it.
struct SetupStep {
  std::string label, why;
  std::string endpoint;  // the page where the step is done
  Map args;              // its address arguments
  std::string needs;     // the capability that page asks for; empty: anyone
  std::string go;        // the name of that page or button
};
// The seven steps, in the order the checklist shows them: the business's
// name, products, vendors, a lot, a customer, an order, a backup folder.
const std::vector<SetupStep>& SETUP_STEPS();

// Which steps of SETUP_STEPS the records show as done, in that order. A
// name or backup folder counts once it is set to a text that isn't empty;
// products count unless they are testing services (a NULL type is a
// product). Six reads: the meta table and five counts.
std::vector<bool> setup_done(db::Connection& c);

}  // namespace kr::helpers
