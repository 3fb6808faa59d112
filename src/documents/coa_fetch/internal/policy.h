// The network policy of certificate fetches, and the steps of a fetch one
// by one. Only the tests and the developer tool include this header: the
// program always runs with the values built in below, and nothing in its
// configuration or environment reaches set_policy.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kr::coa_fetch::internal {

// A laboratory whose certificate sits behind a pattern rather than on the
// page. `domain` is matched against the link's host (equal, or ending in
// "." and the domain); `host` is where the certificate or the data service
// is asked for, "https://" + host + ...
struct Labs {
  std::string lab1_domain = "purityledger.com";
  std::string lab1_host = "verify.purityledger.com";
  std::string lab2_domain = "vialassay.com";
  std::string lab2_service = "api.vialassay.com";
};

struct Policy {
  std::set<int> ports{80, 443};
  // Addresses let through although the rules refuse them (a fake peer on a
  // loopback address); null for none.
  std::function<bool(const std::string& ip)> also_public;
  // The addresses of a name, in order; none when the look-up fails. Null:
  // the system resolver.
  std::function<std::optional<std::vector<std::string>>(const std::string& host, int port)> resolve;
  long timeout = 25;    // seconds for each network step
  std::string ca_file;  // authorities to trust instead of the system's
  Labs labs;
};

// Replaces the policy for every later fetch; reset_policy puts the built-in
// one back.
void set_policy(Policy p);
void reset_policy();
Policy policy();

// ---- the steps, for the tests and the developer tool

// Throws FetchError unless `url` is a public http(s) link on an allowed port.
void check_host(const std::string& url);
// One look-up of `host`, every address checked; the first. Throws FetchError.
std::string public_ip(const std::string& host, int port);

struct Got {
  std::string body;
  std::string content_type;         // lower-cased, "" when absent
  std::string final_url;            // after redirects
  std::optional<std::string> name;  // the Content-Disposition file name, decoded
};
// One download, redirects followed and checked. `accept` replaces the Accept
// header when not empty. Throws FetchError.
Got get(const std::string& url, const std::string& accept = "");

// The file-name hint of a Content-Disposition value.
std::optional<std::string> disposition_name(const std::string& header);
// ".pdf", ".png", ".jpg", ".gif", ".webp" from the first twelve bytes, or "".
std::string kind(const std::string& data);
// The candidate certificate links of a page read from `base`, PDFs first.
std::vector<std::string> candidates(const std::string& html, const std::string& base);
// The address a known laboratory's link leads to, if any (may ask lab 2's
// data service; its failure is thrown).
std::vector<std::string> known_lab(const std::string& url);
// The file name of a fetched document by the naming rule: a stem from the
// hint, else the final address's last segment, cleaned; "COA from <host>"
// when that stem is no good; then `ext`.
std::string file_name(const std::optional<std::string>& hint, const std::string& ext, const std::string& final_url,
                      const std::string& source_url);

}  // namespace kr::coa_fetch::internal
