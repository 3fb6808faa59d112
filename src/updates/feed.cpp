/*
 * Fetches the signed update feed, decides whether it offers something newer than this copy, and
 * remembers the outcome in the database. A check downloads the feed, following redirects, has its
 * signature verified, tests its kind, version and expiry, and then commits either the result or
 * the error. The update_* meta entries are the state shared between calls: due() reads the time of
 * the last check to decide on another, and state() rebuilds the whole picture from them without
 * using the network. Versions are compared as text throughout, which works because version_of
 * gives them a fixed width.
 */
#include "updates/feed.h"

#include <map>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "net/certs.h"
#include "net/exchange.h"
#include "net/url_split.h"
#include "updates/documents.h"
#include "updates/seams.h"
#include "updates/swap.h"

namespace kr::updates {

namespace {

const char* SECURE_ONLY = "Updates only come over a secure (https) connection.";
const char* LARGER = "The update is larger than expected, so it was stopped.";
// Ten redirects are followed; an eleventh ends the download with an error.
constexpr int MOST_REDIRECTS = 10;

UpdateError unreachable(const std::string& why) {
  return UpdateError("Couldn't reach the update site (" + why + "). Check the internet connection and try again.");
}

// The standard phrase of a status, for a server that sent none.
std::string standard_phrase(long status) {
  static const std::map<long, const char*> phrases{
      {400, "Bad Request"},           {401, "Unauthorized"},    {403, "Forbidden"},   {404, "Not Found"},
      {405, "Method Not Allowed"},    {408, "Request Timeout"}, {410, "Gone"},        {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  auto it = phrases.find(status);
  if (it != phrases.end()) return it->second;
  return "HTTP Error " + std::to_string(status);
}

// Matches these exact spellings only; any other host name or loopback address is treated as remote
// and needs https.
bool on_this_computer(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// Missing, empty and unreadable entries all give nothing, but a stored JSON null comes back as a
// null Json, which state() has to drop itself.
std::optional<Json> stored_json(db::Connection& conn, const std::string& key) {
  auto text = _meta(conn, key);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

// In seconds, given to each request both as its connect limit and as its idle limit, not as a
// limit on the whole download.
long TIMEOUT = 30;

// Folds null and empty text into nothing, so callers have one absent case to handle.
std::optional<std::string> _meta(db::Connection& conn, const std::string& key) {
  const Value v = db::get_meta(conn, key);
  if (v.is_null()) return std::nullopt;
  std::string text = v.str();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string _get(const std::string& address, uint64_t limit) {
  std::string url = address;
  for (int hop = 0;; ++hop) {
    const auto parts = net::split_url(url);
    const bool local = parts && on_this_computer(parts->host);
    // Tested on every hop, not just the first, so an https address can't redirect to plain http on
    // another host. Plain http is accepted for this computer only.
    if (!parts || !(parts->scheme == "https" || (parts->scheme == "http" && local))) throw UpdateError(SECURE_ONLY);
    net::Request req;
    req.url = url;
    req.headers = {"User-Agent: Kestrum updater"};
    req.env_proxy = !local;
    req.connect_seconds = TIMEOUT;
    req.idle_seconds = TIMEOUT;
    req.max_body = limit;
    req.skip_error_body = true;
    req.keep_cut_body = true;
    // Asked for only when the limit is above MAX_FEED; check() passes MAX_FEED itself and so
    // leaves it off.
    req.reserve_cap = limit > MAX_FEED;
    net::Answer a = net::exchange(req);
    if (a.stage == net::Answer::Stage::TooBig) throw UpdateError(LARGER);
    if (a.stage == net::Answer::Stage::Done) {
      // A 3xx answer without a target isn't followed; it falls through to the error below.
      if (a.status >= 300 && a.status <= 399 && !a.redirect_url.empty()) {
        if (hop >= MOST_REDIRECTS) throw unreachable("too many redirects");
        url = a.redirect_url;
        continue;
      }
      // The body is a member of a local, which a return would otherwise copy, so it is moved out
      // explicitly.
      if (a.status >= 200 && a.status <= 299) return std::move(a.body);
      throw unreachable(a.reason.empty() ? standard_phrase(a.status) : a.reason);
    }
    // A successful answer that broke off midway still returns what arrived, so callers must judge
    // completeness themselves; check() does so by parsing the document and verifying its
    // signature.
    if (a.stage == net::Answer::Stage::Reading && a.cut_short && a.status >= 200 && a.status <= 299)
      return std::move(a.body);
    // Certificate trouble gets its own words, since the general message would only send the user
    // to check the connection.
    if (net::cert_failed(a.error)) throw UpdateError(net::cert_words("the update site"));
    throw unreachable(a.error.message.empty() ? std::string("no answer") : a.error.message);
  }
}

// Returns the payload when it is newer than this copy and nothing when it isn't. An UpdateError is
// recorded in the database before it is passed on.
std::optional<Json> check(db::Connection& conn, const std::optional<std::string>& address) {
  // Taken before the download, so the recorded time is when the check began, however long it took.
  const std::string started = clock::now_iso();
  Json payload;
  try {
    const std::string raw = _get(address.value_or(FEED_URL()), MAX_FEED);
    std::optional<Json> doc = text::valid_utf8(raw) ? json::parse(raw) : std::nullopt;
    if (!doc) throw UpdateError("The update site's answer wasn't readable. Try again later.");
    payload = open_signed(*doc);
    std::optional<std::string> version;
    if (payload.is_object()) {
      const Json stamp = payload.value("stamp", Json());
      if (stamp.is_string()) version = version_of(stamp.get_ref<const std::string&>());
    }
    // Tests for an object first, because value() throws a different exception on other JSON types
    // and the handler below catches only UpdateError.
    if (!payload.is_object() || payload.value("kind", Json()) != "feed" || !version)
      throw UpdateError("The update information is damaged.");
    // Added after verification, so the stored payload has a member that the signed body need not
    // have; state() reads it back from there.
    payload["version"] = *version;
    const auto seen = _meta(conn, "update_feed_seen");
    // Refuses only a strictly older feed: with "2026-10-12T13:55" seen, "2026-09-30T09:00" is
    // rejected, while the same version again is accepted.
    if (seen && *version < *seen)
      throw UpdateError(
          "The update site sent older update information than before, so it was ignored. Try again later.");
    const Json expires = payload.value("expires", Json());
    if (json::truthy(expires)) {
      const std::string text = expires.is_string() ? expires.get<std::string>() : json::dumps(expires);
      // Only the leading date counts, so a feed that expires today is still accepted.
      if (text::cut(text, 10) < clock::today())
        throw UpdateError("The update information has run out of date, so it was ignored. Try again later.");
    }
  } catch (const UpdateError& e) {
    // A failure updates just these two entries. The highest version seen and any earlier offer
    // stay as they were, and the commit comes before the rethrow so that the error is kept.
    db::set_meta(conn, "update_last_check", Value(started));
    db::set_meta(conn, "update_last_error", Value(std::string(e.what())));
    conn.commit();
    throw;
  }
  const std::string version = payload["version"].get<std::string>();
  const auto seen = _meta(conn, "update_feed_seen");
  const Current cur = current();
  // A copy without a readable stamp has no version, and every valid feed counts as newer.
  const bool newer = !cur.version || version > *cur.version;
  db::set_meta(conn, "update_last_check", Value(started));
  db::set_meta(conn, "update_last_error", Value());
  // Keeps the higher of the two, so the mark that older feeds are measured against never goes
  // down.
  db::set_meta(conn, "update_feed_seen", Value(seen && *seen > version ? *seen : version));
  // Writing null when nothing is newer clears an offer left by an earlier check.
  db::set_meta(conn, "update_available", newer ? Value(json::dumps(payload)) : Value());
  conn.commit();
  if (newer) return payload;
  return std::nullopt;
}

bool due(db::Connection& conn, const std::optional<std::string>& now, bool enabled) {
  if (!enabled || _meta(conn, "update_auto") != "1") return false;
  const auto last = _meta(conn, "update_last_check");
  if (!last) return true;
  const auto then = clock::read_iso_moment(*last);
  // Stored times are expected as local time without an offset; one that can't be read, or that
  // carries an offset, leads to a new check rather than to none.
  if (!then || then->offset) return true;
  clock::Local at = clock::to_local(clock::now());
  if (now) {
    const auto given = clock::read_iso_moment(*now);
    if (!given) return true;
    at = given->local;
  }
  // A full day must have passed: from 09:00 to 08:59 the next day is 86340 seconds, so no check is
  // due yet.
  return clock::civil_seconds_between(then->local, at) >= 86400;
}

std::pair<bool, std::string> can_install(db::Connection&) {
  if (seams::install_folder()) return {true, ""};
  return {false, "Updates install into the Windows program (this copy runs from the source folder or a server)."};
}

Map state(db::Connection& conn) {
  std::optional<Json> available = stored_json(conn, "update_available");
  if (available && available->is_null()) available.reset();
  const Current cur = current();
  if (available && cur.version) {
    const Json v = available->is_object() ? available->value("version", Json("")) : Json("");
    const std::string version = v.is_string() ? v.get<std::string>() : std::string();
    // Hides an offer this copy has already reached, for instance after installing it; the stored
    // entry stays until a check replaces it. An offer without a text version compares as "" and is
    // dropped too.
    if (version <= *cur.version) available.reset();
  }
  const auto prev = previous(install_dir());
  const auto [may, why] = can_install(conn);
  const auto last_check = _meta(conn, "update_last_check");
  const auto last_error = _meta(conn, "update_last_error");
  // Absent values are given as null so that every key is present, and why_not is filled only when
  // installing isn't possible.
  return Map{{"enabled", Value(ENABLED)},
             {"current", Value(Map{{"stamp", cur.stamp ? Value(*cur.stamp) : Value()},
                                   {"version", cur.version ? Value(*cur.version) : Value()}})},
             {"available", available ? Value::from_json(*available) : Value()},
             {"auto", Value(_meta(conn, "update_auto") == "1")},
             {"last_check", last_check ? Value(*last_check) : Value()},
             {"last_error", last_error ? Value(*last_error) : Value()},
             {"previous", prev ? Value(prev->to_map()) : Value()},
             {"can_install", Value(may)},
             {"why_not", may ? Value() : Value(why)}};
}

}  // namespace kr::updates
