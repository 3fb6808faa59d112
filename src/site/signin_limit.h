// The sign-in limit by address: wrong passwords and wrong 2-step codes are
// counted per visitor address, in memory, and an address with too many
// recent failures is turned away before its password or code is tried.
//
// The table is shared by every request thread of every listener and is
// forgotten when the program stops. Only the sign-in pages use it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kr::web {
class App;
class Request;
}  // namespace kr::web

namespace kr::site {

inline constexpr int IP_MAX_TRIES = 10;
inline constexpr int IP_WINDOW_MINUTES = 15;
// More addresses than this and the next failure starts the table afresh.
inline constexpr size_t IP_TABLE_MAX = 5000;
// The longest address header taken as a visitor's address.
inline constexpr size_t IP_HEADER_MAX = 64;

// The visitor's address. A server sits behind a proxy or tunnel on this
// machine, whose headers are believed in server mode only and only when the
// connection comes from this machine: the last X-Forwarded-For entry (the one
// the nearest proxy appended, whatever the client wrote before it), else,
// when there is no X-Forwarded-For at all, CF-Connecting-IP. An entry longer
// than IP_HEADER_MAX counts as the proxy's own address. Otherwise the peer
// address, or "?".
std::string client_ip(const web::Request& req);

// Whole minutes this address must still wait before trying again; 0: it
// may try now. Drops failures that have left the window.
int ip_wait_minutes(const web::App& app, const std::string& ip);

// Records one failure of this address now.
void ip_failed(const std::string& ip);

// A right password or code forgives the address its earlier failures.
void ip_forgive(const std::string& ip);

// Forgets every failure, as a restart of the program does.
void ip_forget_all();

}  // namespace kr::site
