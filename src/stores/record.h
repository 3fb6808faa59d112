// The parts of a store's settings record the REST client reads.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace kr::stores {

// The plain consumer secret of the record `s`; "" when there is none or it
// can't be unlocked on this computer.
std::string _secret(const Map& s);

// True when the client may send keys to `url`: it names a host, and its
// scheme is https, or http with the host this computer ("localhost",
// "127.0.0.1", "::1").
bool _url_ok(std::string_view url);

}  // namespace kr::stores
