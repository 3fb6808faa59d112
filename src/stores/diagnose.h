// kr::stores, the owner's Test connection of one store, and what explains a
// test that got no answer: the connection repeated step by step outside the
// REST client (name, connection, secure handshake, the store's answer), and
// the public address this computer goes out as, read from a public trace
// page. The diagnosis and the address check never send the store's keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "db/connection.h"

namespace kr::stores {

// The public trace page (plain text, one key=value a line, the caller's
// address on a line "ip=...").
inline constexpr const char* TRACE_PAGE = "https://www.cloudflare.com/cdn-cgi/trace";

// One authenticated read of the current store's orders (at most one):
// "Connected to {url}." with " · {n} orders in the store" before the period
// when the answer carries a non-empty X-WP-Total header (any letter case).
// Every WooError of the REST client reaches the caller unchanged, except
// WooUnreachable: then a new WooUnreachable whose text is the client's up
// to " Check the address", one blank and the diagnosis of the saved
// address. Waits on the network (and, when no answer came, on the
// diagnosis): a caller inside a request lets go of its shared read first
// (db::let_go_of_reads).
std::string test(db::Connection& conn);

// Where a connection to the store at `url` stops, as one of the diagnosis
// messages; every failure is returned as text, never thrown. Looks the
// host up (both address families), tries only the first IPv4 address in
// text order (else the first of all), connects within 10 seconds, and for
// https runs the verified handshake within the same 10 seconds, then one
// unauthenticated GET of the address's path and "/wp-json/" with 15 seconds
// for each read and write. Any status at all means every step works.
std::string diagnose(const std::string& url);

// The address this computer reaches the internet as: the first line of the
// trace page that is exactly "ip=" and non-blank characters; "an address
// Cloudflare didn't report" when the page answers without one; none when
// the page can't be reached or answers with an error. No proxy, 8 seconds
// a step, at most 4096 bytes read. Waits on the network.
std::optional<std::string> _my_internet_address();

// Points _my_internet_address at another page ("" puts TRACE_PAGE back).
void use_trace_page_for_tests(const std::string& url);

// The diagnosis's bounds: the connection with its handshake (10 s), and
// each read and write of the request (15 s). Tests shorten them; the
// messages keep their wording.
struct DiagnosisBounds {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds io{15000};
};
void use_diagnosis_bounds_for_tests(const DiagnosisBounds& bounds);

}  // namespace kr::stores
