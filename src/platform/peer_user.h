// Who is on the other end of a loopback connection.
//
// With sign-in off, whoever reaches 127.0.0.1 is treated as the owner. On a
// computer shared by several accounts, another account's programs reach the
// same address, so a loopback peer counts as "this computer" only when the
// connecting socket belongs to the account the program runs under. The
// kernel's connection tables (/proc/net/tcp and tcp6) name each socket's
// owner; the kernel's socket-diagnostics interface answers for one socket
// directly, and the tables are read only when it can't.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kr::platform {

// The account that owns the client socket of the loopback connection from
// peer_port to our local_port, or nothing when it cannot be found (the
// connection is gone, or the tables cannot be read).
std::optional<uid_t> loopback_peer_uid(const std::string& peer_addr, int peer_port, int local_port);

// True when that socket belongs to the account this program runs under.
bool loopback_peer_is_us(const std::string& peer_addr, int peer_port, int local_port);

}  // namespace kr::platform
