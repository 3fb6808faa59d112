/*
 * Uses a listening loopback socket as the lock that keeps a second copy from starting, and lets
 * that second copy reach the first. The holder publishes its web port and token in a file in the
 * data folder; a copy whose acquire() fails reads them back and posts the token to the running
 * copy. Publishing belongs after a successful acquire(), and release() gives up both socket and
 * file.
 */
#include "desktop/instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "net/curl.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace kr::desktop {

SingleInstance::SingleInstance(int lock_port)
    : lock_port_(lock_port), port_file_(paths::data_dir() / paths::PORT_NAME) {}

SingleInstance::~SingleInstance() {
  if (sock_ >= 0) ::close(sock_);
}

bool SingleInstance::acquire() {
  if (sock_ >= 0) return true;
  int fd = platform::bind_loopback(lock_port_);
  if (fd < 0) return false;
  // Nothing here accepts connections: holding the port is the lock, and the kernel closes the
  // socket when the process ends, even after a crash.
  if (::listen(fd, 1) != 0) {
    ::close(fd);
    return false;
  }
  sock_ = fd;
  return true;
}

// Port first, then token, in the order publish() writes them; empty when the file is missing or
// unreadable.
std::vector<std::string> SingleInstance::published() const {
  std::ifstream f(port_file_, std::ios::binary);
  if (!f) return {};
  std::stringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return {};
  std::string content = ss.str();
  // Bytes that aren't UTF-8 can't be a port or a token.
  if (!text::valid_utf8(content)) return {};
  return text::split(content);
}

std::optional<std::string> SingleInstance::running_url() const {
  auto words = published();
  if (words.empty()) return std::nullopt;
  return "http://127.0.0.1:" + words[0];
}

std::optional<std::string> SingleInstance::running_token() const {
  auto words = published();
  if (words.size() < 2) return std::nullopt;
  return words[1];
}

void SingleInstance::publish(int port, const std::string& token) {
  paths::ensure_data_dir();
  std::string body = std::to_string(port) + "\n" + token + "\n";
  // The token lets anyone who reads it bring the window forward, so the file
  // is this user's alone; written under another name first so a reader never
  // sees half of it.
  auto tmp = port_file_;
  tmp += ".new";
  // The mode given to open counts only for a new file, so fchmod also narrows a leftover one.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ok = (::close(fd) == 0) && ok;
  // The rename replaces the old file in one step; on failure the old one stays and only the
  // temporary is removed.
  if (!ok || ::rename(tmp.c_str(), port_file_.c_str()) != 0) ::unlink(tmp.c_str());
}

// May be called twice. The port file goes even if this object never held the lock, so a copy that
// failed acquire() must not call it.
void SingleInstance::release() {
  if (sock_ >= 0) {
    ::close(sock_);
    sock_ = -1;
  }
  std::error_code ec;
  std::filesystem::remove(port_file_, ec);
}

std::string new_token() { return crypto::token_urlsafe(24); }

bool show_running_copy(const std::optional<std::string>& url, const std::optional<std::string>& token) {
  if (!url || url->empty() || !token || token->empty()) return false;
  auto fail = [](const std::string& why) {
    log::info("couldn't ask the running copy to show its window: " + why);
    return false;
  };
  try {
    net::CurlHandle handle;
    CURL* h = handle.get();
    const net::CurlApi& curl = handle.api();
    if (!h) return fail("no HTTP client");
    std::string target = *url + "/__desktop/show";
    std::string header = "X-KR-Token: " + *token;
    curl_slist* headers = nullptr;
    headers = curl.slist_append(headers, header.c_str());
    headers = curl.slist_append(headers, "Content-Type: text/plain");
    char error[CURL_ERROR_SIZE] = {0};
    // Straight to this computer, whatever proxy the environment names.
    curl.easy_setopt(h, CURLOPT_URL, target.c_str());
    curl.easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl.easy_setopt(h, CURLOPT_POST, 1L);
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    // With an explicit empty body curl doesn't turn to its read callback, which reads standard
    // input by default.
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
    curl.easy_setopt(h, CURLOPT_TIMEOUT, 5L);
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Discards the reply, which curl would otherwise print; returning less than the full size
    // would abort the transfer.
    curl.easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    CURLcode rc = curl.easy_perform(h);
    long status = 0;
    if (rc == CURLE_OK) curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl.slist_free_all(headers);
    if (rc != CURLE_OK) return fail(error[0] ? error : curl.easy_strerror(rc));
    if (status == 204) return true;
    // Only 204 means the request to show the window was accepted; another 2xx counts as not shown,
    // without a log line.
    if (status >= 200 && status < 300) return false;
    return fail("HTTP Error " + std::to_string(status));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace kr::desktop
