// This computer's connection to a server copy of the program: the address
// kept in "connect.json" in the data folder, and the check that it answers.
#pragma once

#include <optional>
#include <string>

namespace kr::desktop::connect {

inline constexpr const char* CONNECT_NAME = "connect.json";

// The server address to open instead of this computer's own copy: the "url"
// of the JSON object in connect.json, trimmed and without a trailing slash.
// Nothing when the file is missing, unreadable or malformed, or holds no
// http(s) address. Never throws.
std::optional<std::string> load();

struct Probe {
  bool reached = false;
  std::string words;  // one plain sentence for the person
};

// Asks the server's sign-in page (url + "/login"), without any proxy.
// Reached: the page names this program, the server wants a sign-in first
// (401 or 403), or the request ended at a Cloudflare Access sign-in page.
// Network and HTTP failures never throw.
Probe probe(const std::string& url, long timeout_seconds = 8);

}  // namespace kr::desktop::connect
