// The packing slip template: what a printed packing slip shows, as the owner
// set it on Settings. It is stored in meta `packing_slip` as a JSON object
// holding only the members that differ from the defaults, so a default
// changed later reaches every business that never touched it.
//
// A template is a Map with exactly the members of DEFAULTS, in that order:
// switches (bool), texts and choices (text).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::slips {

// The 23 members with their defaults, in template order.
const Map& DEFAULTS();

struct ShowOption {
  const char* key;
  const char* label;
  Value hint;  // text; the show_lot hint follows the business's count word
};
// The 14 switches the Packing slips tab offers, in order.
const std::vector<ShowOption>& SHOW_OPTIONS();

// The two switches that belong to a text: show_ruo, show_footer.
extern const std::vector<std::string> _TEXT_TOGGLES;

struct TextLimit {
  const char* key;
  size_t limit;  // characters
};
// title 60, return_address 400, message 600, footer 600, ruo_text 300.
extern const std::vector<TextLimit> _TEXT_LIMITS;

struct LogoSize {
  const char* key;
  const char* label;
  int px;
};
extern const std::vector<LogoSize> LOGO_SIZES;

struct Paper {
  const char* key;
  const char* label;
  const char* css;  // the CSS page size
};
extern const std::vector<Paper> PAPERS;

// The placeholder names of the message and footer, in order: exactly the
// keys values_for gives.
extern const std::vector<std::string> PLACEHOLDERS;

// The saved template with defaults for anything missing. Never writes and
// never fails on a missing row or unreadable JSON: those read as defaults,
// and a member of unknown name or the wrong kind keeps its default.
Map load(db::Connection& conn);

// A form's field by name: nullopt when the form lacks the name; a present
// name without a value gives "".
using FormField = std::function<std::optional<std::string>(std::string_view name)>;

// A whole new template from the Settings form or the preview's query string
// (never from the saved one): a switch is on only for the value "1"; a text
// present in the form is CR LF -> LF, stripped and cut to its limit, a
// missing one keeps its default; an empty title is the default title.
Map from_form(const FormField& field);

// Puts a choice outside its table back to its default ("medium", "letter").
Map& _valid(Map& tpl);

// Stores the members that differ from the defaults (always a row, "{}"
// when nothing differs). The caller commits.
void save(db::Connection& conn, const Map& tpl);

// The stored JSON text of a template: its differences from the defaults.
std::string stored_text(const Map& tpl);

// 32, 48 or 72; `tpl` must hold a valid logo_size (as load and from_form give).
int logo_px(const Map& tpl);
// "letter", "A4", "5.5in 8.5in" or "4in 6in"; `tpl` must hold a valid paper.
std::string page_size(const Map& tpl);

// Replaces each {name} whose name `values` holds by its text; anything else
// stays as typed. An empty or absent text gives "".
std::string fill(const Value& text, const Map& values);

// The seven placeholder values of one order. `order` needs order_id and
// customer_name; `customer` may be none; `meta` maps meta keys to text.
Map values_for(const Value& order, const Value& customer, const Map& meta);

}  // namespace kr::slips
