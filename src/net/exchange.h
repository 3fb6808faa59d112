// One outgoing HTTP request on libcurl, with the safety and the limits the
// caller chooses: no proxy whatever the environment says, no cookies, no
// redirect followed (the caller sees each one), HTTP/1.1, http and https
// only, an optional pinned address, time-outs per network step and a cap
// on the body held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/certs.h"

namespace kr::net {

struct Request {
  std::string url;  // sent as written; it must already be valid
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value", in this order
  std::string body;                  // sent when has_body (its Content-Type is the caller's header)
  bool has_body = false;
  // When set, the connection goes only to this numeric address for the
  // link's host and port: the name is never looked up again, while TLS
  // still presents and checks the link's host name.
  std::string pin_address;
  std::string host;           // the link's host (ASCII), for the pin
  int port = 0;               // the link's port, for the pin
  long connect_seconds = 25;  // opening the connection, TLS included
  // The wait for the answer, and each wait for more of it (or for the peer
  // to take more of the request): a transfer that moves no byte this long
  // ends, however long the whole exchange takes.
  long idle_seconds = 25;
  uint64_t max_body = 0;  // 0: no cap; else more than this many bytes is an overflow
  // An answer outside 200-299 whose body would pass this many bytes comes
  // back Done without its body (body_dropped); 0: max_body applies to it too.
  uint64_t max_error_body = 0;
  // With max_body set: a longer body is kept up to max_body and the rest
  // not read (the answer is Done), instead of being an overflow.
  bool cut_at_cap = false;
  bool skip_error_body = false;  // an answer outside 200-299 comes back without its body
  std::string ca_file;           // the authorities to trust instead of the usual ones
  // The environment's proxy settings (the proxy variables and no_proxy)
  // apply instead of none at all.
  bool env_proxy = false;
  // A body the connection cut short before its announced length is kept as
  // far as it came (the stage stays Reading, cut_short set).
  bool keep_cut_body = false;
  // With max_body set: the body's room is taken up to the cap at once (room
  // never written to costs no memory), so a large body of unknown length
  // never holds two copies of itself while it grows.
  bool reserve_cap = false;
};

struct Answer {
  enum class Stage {
    Done,       // an answer arrived (any status)
    Setup,      // libcurl refused the request before sending
    Connect,    // opening the connection (libcurl missing included), TLS, or sending failed
    Refused,    // the connection would have gone to an address other than the pinned one
    Waiting,    // the connection stood but no answer came within the time
    BadAnswer,  // what came back isn't a readable HTTP answer
    Reading,    // the answer's head came, then its body stopped
    TooBig,     // the body passed max_body, or a 2xx answer announced more; nothing of it is kept
  };
  Stage stage = Stage::Setup;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last answer, as received
  std::string body;
  bool body_dropped = false;  // an error answer's body passed max_error_body and wasn't kept
  bool cut_short = false;     // the connection closed before the announced length arrived
  std::string reason;         // the reason phrase of the last status line, as sent (may be empty)
  std::string redirect_url;   // for a redirect, the absolute address its Location names
  net::ConnError error;       // what failed, for the stages other than Done
  // The last value of header `name` (any letter case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// How many connections exchanges have opened in this process so far (for
// checking that a refused request never reached the network).
uint64_t connections_opened();

// Runs the request; never throws for a network failure (the stage says what
// happened). Thread-safe: each call has its own handle.
Answer exchange(const Request& req);

}  // namespace kr::net
