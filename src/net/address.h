// Which numeric addresses a request for an outside link may reach: the
// public internet only, never this computer, the local network or a
// special-purpose block.
#pragma once

#include <string_view>

namespace kr::net {

// True when `ip` (dotted IPv4 or IPv6 text, no zone index) lies in no
// special-purpose block (the public exceptions inside them count as
// public), is not multicast, and is not an IPv6 form that carries an IPv4
// address inside (mapped, 6to4, Teredo, below 2^32, the NAT64 prefix).
// False for text that is no address.
bool public_address(std::string_view ip);

}  // namespace kr::net
