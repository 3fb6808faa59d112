/*
 * Decides whether a numeric address is public by turning it into bytes and comparing its leading
 * bits with two lists of blocks. public_address goes through the refused list first, which has no
 * exceptions, and then the non-public table, where a narrower block can let an address through. An
 * address that no block stops counts as public, so a new special range has to be added to a list
 * to be kept out. Both lists are built from CIDR text on the first call and only read afterwards.
 */
#include "net/address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kr::net {

namespace {

// One address, IPv4 kept in its 4 bytes, IPv6 in 16.
struct Ip {
  bool v6 = false;
  std::array<uint8_t, 16> b{};
};

// inet_pton accepts only a complete address, so a host name or an address with a port fails both
// tries. An IPv4 address fills the first 4 bytes and leaves the rest zero.
bool parse(std::string_view text, Ip& out) {
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), out.b.data()) == 1) {
    out.v6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), out.b.data()) == 1) {
    out.v6 = true;
    return true;
  }
  return false;
}

struct Block {
  Ip net;
  int bits = 0;
};

Block block(const char* cidr) {
  const std::string s(cidr);
  const size_t slash = s.find('/');
  Block b;
  parse(s.substr(0, slash), b.net);
  b.bits = std::stoi(s.substr(slash + 1));
  return b;
}

bool in(const Ip& ip, const Block& b) {
  if (ip.v6 != b.net.v6) return false;
  int bits = b.bits;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((ip.b[i] & mask) != (b.net.b[i] & mask)) return false;
  }
  return true;
}

// A block that isn't public, with the addresses inside it that are.
struct Private {
  Block block;
  std::vector<Block> public_inside;
};

std::vector<Private> private_blocks() {
  auto p = [](const char* cidr, std::vector<const char*> exceptions = {}) {
    Private out{block(cidr), {}};
    for (const char* e : exceptions) out.public_inside.push_back(block(e));
    return out;
  };
  return {
      p("0.0.0.0/8"),
      p("10.0.0.0/8"),
      p("100.64.0.0/10"),
      p("127.0.0.0/8"),
      p("169.254.0.0/16"),
      p("172.16.0.0/12"),
      p("192.0.0.0/24", {"192.0.0.9/32", "192.0.0.10/32"}),
      p("192.0.2.0/24"),
      p("192.168.0.0/16"),
      p("198.18.0.0/15"),
      p("198.51.100.0/24"),
      p("203.0.113.0/24"),
      p("240.0.0.0/4"),
      p("255.255.255.255/32"),
      p("::1/128"),
      p("::/128"),
      p("::ffff:0:0/96"),
      p("64:ff9b:1::/48"),
      p("100::/64"),
      p("2001::/23",
        {"2001:1::1/128", "2001:1::2/128", "2001:3::/32", "2001:4:112::/48", "2001:20::/28", "2001:30::/28"}),
      p("2001:db8::/32"),
      p("2002::/16"),
      p("3fff::/20"),
      p("fc00::/7"),
      p("fe80::/10"),
  };
}

// Refused whatever the table says: multicast, and the IPv6 forms with an
// IPv4 address inside (which a host may route to that inner address).
std::vector<Block> refused_blocks() {
  return {block("224.0.0.0/4"), block("ff00::/8"), block("::ffff:0:0/96"), block("2002::/16"),
          block("2001::/32"),   block("::/96"),    block("64:ff9b::/96")};
}

}  // namespace

bool public_address(std::string_view text) {
  static const std::vector<Private> table = private_blocks();
  static const std::vector<Block> refused = refused_blocks();
  Ip ip;
  if (!parse(text, ip)) return false;
  for (const Block& b : refused)
    if (in(ip, b)) return false;
  for (const Private& p : table) {
    if (!in(ip, p.block)) continue;
    bool excepted = false;
    for (const Block& e : p.public_inside) excepted = excepted || in(ip, e);
    if (!excepted) return false;
  }
  return true;
}

}  // namespace kr::net
