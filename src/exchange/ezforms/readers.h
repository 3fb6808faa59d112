// Readers of single EZFormz values, as an export file or the API gives
// them: days, JSON held as text, answers found by their question, ticked
// agreements, chat handles, amounts, counts and line names. They keep no
// state, touch no database and log nothing; bad input gets the reader's
// stated result, never an error, unless a reader says otherwise.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "exchange/ezforms/zone.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// The calendar day YYYY-MM-DD of `v` in `tz` (this computer's zone when
// null). A number, or text that is one with blanks around it, is a unix
// time: above 10^12 in milliseconds, else seconds. Absent or "" gives "",
// as does a time outside the years 1 to 9999, infinite, not a number or
// too large. Anything else gives the first ten characters of its text form
// unchanged, so ISO text gives the day written in it, whatever its offset.
std::string date_of(const Value& v, const date::time_zone* tz = nullptr);

// A record or a list as it is; "", zero, false or absent gives `dflt`;
// text is read as JSON (any kind of value; `dflt` when it isn't JSON);
// any other value (a number, true) gives `dflt` too.
Value _json(const Value& v, const Value& dflt);

// The trimmed answer to the first question, in the order of `labels`, whose
// lower-cased label holds one of `words` and none of `avoid`, passing over
// questions left blank; an answer of blanks ends the search with "". ""
// when no label qualifies.
std::string _field(const Value& fields, const Value& labels, std::initializer_list<std::string_view> words,
                   std::initializer_list<std::string_view> avoid = {});
// The answer to the payment question ("Payment Method", "Payment type").
std::string _pay(const Value& fields, const Value& labels);

// Ten lower-case hex digits naming a wording whatever its letter case and
// white space: the start of the SHA-1 of its squeezed, lower-cased text.
std::string wording_version(const Value& label);

// The questions answered yes (yes, true, on, 1, checked), in the order of
// `fields`, each with its squeezed label and "ezformz:" and its wording's
// version. Anything but records gives none.
std::vector<forms::Tick> _ticked(const Value& fields, const Value& labels);
// The same for a stored order, whose order_items may be a record or its
// JSON text; none for anything else.
std::vector<forms::Tick> ticked_in_order(const Value& o);

// A value as text with every run of white space one blank and none at the
// ends; absent, false, zero and "" give "".
std::string squeezed(const Value& v);
// Whether an id is missing: absent, null or empty text.
bool no_id(const Value& id);

// The app ("telegram", "discord" or "whatsapp") and handle a chat username
// answer names: the tag in brackets after the handle picks the app, no tag
// meaning Telegram; another app (or a blank answer) gives none.
std::optional<std::pair<std::string, std::string>> _socials(std::string_view social);

// The number readers, over the value's trimmed text form in the strict
// decimal grammar. _qty and _count cut toward zero (0 or none when blank or
// unreadable, or whole values beyond 64 bits); _num and _amount drop every
// "$" and "," first (0.0 or none when blank or unreadable).
int64_t _qty(const Value& v);
std::optional<int64_t> _count(const Value& v);
double _num(const Value& v);
std::optional<double> _amount(const Value& v);

// A line's name: productName, and optionLabel in brackets unless it is
// empty, "standard" or "default", each squeezed.
std::string item_name(const Value& it);

}  // namespace kr::ezforms
