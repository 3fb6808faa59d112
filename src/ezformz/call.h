// One request to the EZFormz API and what surrounds it: where the API is,
// how an address is built, how a text from EZFormz is cleaned of the key,
// and how a result is cut to a bounded JSON text before it is kept.
//
// The key travels only in the Authorization header: never in an address,
// a message or the log. Nothing here writes the log.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ezformz/records.h"
#include "ezformz/settings.h"

namespace kr::ezformz {

using Json = nlohmann::ordered_json;

// The built-in API address.
inline constexpr std::string_view API = "https://api.ezformz.com/api/v1";
// The host named when this computer can't check a certificate, whichever
// server BASE names.
inline constexpr std::string_view API_HOST = "api.ezformz.com";

// The base address for an override value: the value stripped when it is
// https with a host, or plain http to this computer itself (127.0.0.1,
// localhost, ::1); else API. The address is split by the connection's own
// parser, so this check and the connection can't read it two ways. A value
// with a user name or password before its host is refused too.
std::string _safe_base(std::optional<std::string_view> v);

// The base every request uses: _safe_base of KR_EZFORMZ_BASE, read the
// first time it is asked for and kept.
std::string BASE();
// Reads KR_EZFORMZ_BASE again at the next BASE() (tests point it at their
// own loopback port).
void reset_base_for_tests();
// Each wait for data may last this long instead of TIMEOUT (0: TIMEOUT).
void set_wait_for_tests(long seconds);

// The full address of API path `path` (relative to BASE) with the query
// `params` (an object; null entries left out; a list gives one pair per
// element) form-encoded, a blank as "+".
std::string _url(std::string_view path, const Json& params = Json());

// `text` made safe to show: each occurrence of `key` (when not empty) as
// "(the key)", then cut to its first 200 characters.
std::string _quiet(std::string_view text, std::string_view key);

struct Answer {
  Json data;                                   // null for an empty body
  std::map<std::string, std::string> headers;  // lower-case names; the last value of a name
};

// One request with the account's key from record `s`: `method` ("GET",
// "POST", "PUT", "PATCH") on `path` with the query `params` and, when `body`
// is given, its JSON text. Throws EzError, EzKeyRefused or EzUnreachable
// with the owner's message and nothing of the failure beneath it; no
// redirect is followed, answers are capped at MAX_ANSWER bytes (65,536 for
// an error's body). A request made while this thread shares a read of the
// database first lets go of that read, so a slow answer never holds back
// the database's other writers.
Answer _call(const Record& s, std::string_view method, std::string_view path, const Json& params = Json(),
             const std::optional<Json>& body = std::nullopt);

// `result` as JSON text of at most `limit` characters (json::fit).
std::string _fit(const Json& result, size_t limit = RESULT_MAX);

}  // namespace kr::ezformz
