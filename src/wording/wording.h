// The business's count word: the program's own texts are written with
// "vial"; when the business counts units they are shown with "unit".
//
// Stored data and values filled into a text keep their own words, so callers
// say the pattern first and fill in values afterwards:
//   fill(say(" ({} vials)"), n)
// The setting is the meta key "count_word"; exactly "unit" means units,
// anything else (or nothing, or a database that can't be read) means vials.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::wording {

inline constexpr const char* META_KEY = "count_word";

// True when the business counts in units. Inside a request (see
// RequestScope) the setting is read once, on the request's own connection,
// and kept for the rest of the request; elsewhere every call reads it afresh
// on a connection of its own. Never throws: any failure means vials.
bool in_units();
// The setting has just changed: the current request reads it again at its
// next use. Other requests keep what they read. Outside a request: nothing.
void forget();

// The text with the business's word in it; unchanged when it is empty or
// the business counts vials (the setting is not read for an empty text).
std::string say(const std::string& text);
inline std::string say(const char* text) { return say(std::string(text)); }
Markup say(const Markup& html);
// As above for a Value: text gives text, safe markup gives safe markup (a
// word inside its tags is swapped too), a later label gives its said text;
// empty, false and non-text values come back unchanged.
Value say(const Value& text);
// The swap itself, whatever the setting: every "vial", "Vial" or "VIAL" as a
// whole word, with an optional plural letter kept as written, unless the
// brand word "Varnel" follows.
std::string swap_words(const std::string& text);

// A label fixed when the program loads whose shown text follows the
// setting each time it is printed. It compares, hashes and sorts as the
// written text.
Value later(const std::string& written);

// The label of the kit choice on an order: "kits" for no size, else
// "kits (10 vials)" with only "vials" said.
std::string kit_label(const Value& size);

// Kept alive on the serving thread by the request pipeline for the length
// of one request; gives in_units() its per-request copy. `conn` hands out
// the request's own connection (opened on first use); when it is empty or
// fails, the setting is read on a connection of the module's own.
// Scopes nest: the innermost one on a thread is the current one.
class RequestScope {
 public:
  explicit RequestScope(std::function<db::Connection&()> conn = {});
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // The scope of the request being served on this thread, or null.
  static RequestScope* current();

 private:
  friend bool in_units();
  friend void forget();
  std::function<db::Connection&()> conn_;
  std::optional<bool> count_in_units_;
  RequestScope* outer_;
};

}  // namespace kr::wording
