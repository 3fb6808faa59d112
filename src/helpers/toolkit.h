// The page toolkit: small, stateless helpers every page group uses to write
// money and quantities into messages, set one query value of a local
// address, clear unticked messaging handles and link a messaging handle to
// its app. (Who is acting, long lists and the permission and switch tests
// are the page context's: page_context/toolkit.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class MultiDict;
}

namespace kr::helpers {

// ---- text for messages and replies ----

// "$1,234.50"; a negative amount keeps its sign after the dollar sign
// ("$-36.05"); none, 0, false or empty text is "$0.00". Throws kr::Error
// on text (callers pass amounts already read as numbers).
std::string _money(const Value& v);
// A quantity: "2" when whole, else two decimals ("2.50", "3.00" for 2.999).
// Numeric text is read; throws kr::Error on other text and on inf or nan.
std::string calc_qty(const Value& v);

// ---- addresses ----

// `url` as a local address (scheme and host dropped) with every `key` of
// its query removed and key=value appended last; blank values are kept, a
// piece without "=" is kept as a blank value, empty pieces are dropped;
// the fragment stays. The result is not yet checked: pass it through
// web::local before redirecting to it.
std::string _with_arg(std::string_view url, std::string_view key, const Value& value);

// ---- messaging handles ----

// When the form showed the messaging boxes (msg_shown), sets prefix+app of
// `data` to none for every app whose msg_on_<app> box is not ticked.
Map& _messaging_off(const web::MultiDict& form, Map& data, std::string_view prefix = "");
// The link that opens a handle in its app, or none: WhatsApp by its digits
// (7 or more), Telegram by "+digits" or by a user name of 5 to 32
// characters; Discord and any other app never. Digits are ASCII only.
std::optional<std::string> contact_link(const Value& handle, std::string_view app_key);
inline constexpr const char* WHATSAPP_LINK = "https://wa.me/";
inline constexpr const char* TELEGRAM_LINK = "https://t.me/";

}  // namespace kr::helpers
