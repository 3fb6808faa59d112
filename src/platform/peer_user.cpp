#include "platform/peer_user.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kr::platform {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Port of an "ADDRESS:PORT" field (the port is hexadecimal).
int port_of(const char* field) {
  const char* colon = std::strrchr(field, ':');
  if (!colon) return -1;
  char* end = nullptr;
  long p = std::strtol(colon + 1, &end, 16);
  return end && *end == '\0' ? static_cast<int>(p) : -1;
}

// Lines read: "sl local rem st queues timer retrnsmt uid ...". The client's
// socket has the peer's port as its local end and ours as its remote end.
std::optional<uid_t> find_in(const char* table, int peer_port, int local_port) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(table, "re"));
  if (!f) return std::nullopt;
  char line[512];
  if (!std::fgets(line, sizeof line, f.get())) return std::nullopt;  // heading
  while (std::fgets(line, sizeof line, f.get())) {
    char local[64], remote[64];
    unsigned long uid = 0;
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu", local, remote, &uid) != 3) continue;
    if (port_of(local) == peer_port && port_of(remote) == local_port) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(const std::string& peer_addr, int peer_port, int local_port) {
  if (peer_port <= 0 || local_port <= 0) return std::nullopt;
  bool v6 = peer_addr.find(':') != std::string::npos;
  if (auto uid = find_in(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", peer_port, local_port)) return uid;
  return find_in(v6 ? "/proc/net/tcp" : "/proc/net/tcp6", peer_port, local_port);
}

bool loopback_peer_is_us(const std::string& peer_addr, int peer_port, int local_port) {
  auto uid = loopback_peer_uid(peer_addr, peer_port, local_port);
  return uid && *uid == ::geteuid();
}

}  // namespace kr::platform
