#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks the kernel for exactly the client's socket (its four-part address)
// over the socket-diagnostics interface: one round trip, no table to read.
// A loopback connection runs between two equal addresses here, since the
// listener is bound to the loopback address the peer comes from.
std::optional<uid_t> ask_kernel(const std::string& peer_addr, int peer_port, int local_port) {
  bool v6 = peer_addr.find(':') != std::string::npos;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = v6 ? AF_INET6 : AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(peer_port));
  msg.req.id.idiag_dport = htons(static_cast<uint16_t>(local_port));
  if (::inet_pton(v6 ? AF_INET6 : AF_INET, peer_addr.c_str(), msg.req.id.idiag_src) != 1) return std::nullopt;
  std::memcpy(msg.req.id.idiag_dst, msg.req.id.idiag_src, sizeof msg.req.id.idiag_dst);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  Fd s{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (s.fd < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return std::nullopt;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  int left = static_cast<int>(n);
  for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
    auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    if (ntohs(m->id.idiag_sport) == peer_port && ntohs(m->id.idiag_dport) == local_port)
      return static_cast<uid_t>(m->idiag_uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(const std::string& peer_addr, int peer_port, int local_port) {
  if (peer_port <= 0 || local_port <= 0) return std::nullopt;
  if (auto uid = ask_kernel(peer_addr, peer_port, local_port)) return uid;
  bool v6 = peer_addr.find(':') != std::string::npos;
  if (auto uid = find_in(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", peer_port, local_port)) return uid;
  return find_in(v6 ? "/proc/net/tcp" : "/proc/net/tcp6", peer_port, local_port);
}

bool loopback_peer_is_us(const std::string& peer_addr, int peer_port, int local_port) {
  auto uid = loopback_peer_uid(peer_addr, peer_port, local_port);
  return uid && *uid == ::geteuid();
}

}  // namespace kr::platform
