// One running copy per computer, and the port file through which a second
// launch finds the running copy and asks it to come forward.
//
// The lock is a listening socket on one fixed loopback port: the operating
// system frees it however the process ends, so a dead copy never leaves it
// behind, and two launches at the same moment can't both get it. It does not
// depend on the data folder; only the port file lives there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kr::desktop {

using platform::LOCK_PORT;

class SingleInstance {
 public:
  // Works out the port file of the current data folder; takes nothing yet.
  // `lock_port` other than LOCK_PORT is for tests.
  explicit SingleInstance(int lock_port = LOCK_PORT);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this copy now holds the lock; false when another holds it.
  bool acquire();
  bool held() const { return sock_ >= 0; }
  // The running copy's address and desktop token, read from the port file
  // (its first two words); nothing when the file gives none.
  std::optional<std::string> running_url() const;
  std::optional<std::string> running_token() const;
  // Writes "port\ntoken\n" to the port file, readable by this user only.
  // Makes the data folder first (an error there reaches the caller); a
  // failure to write the file is ignored.
  void publish(int port, const std::string& token = "");
  // Lets the lock go and removes the port file; safe to call again. Only a
  // copy that held the lock may call it: the file belongs to the holder.
  void release();

  const std::filesystem::path& port_file() const { return port_file_; }

 private:
  std::vector<std::string> published() const;
  int lock_port_;
  int sock_ = -1;
  std::filesystem::path port_file_;
};

// A new desktop token: 24 random bytes in URL-safe Base64 without padding
// (32 characters of A-Z, a-z, 0-9, '-' and '_').
std::string new_token();

// Asks the running copy at `url` to show its window, proving itself with
// `token`. True only when it answered 204; failures are logged at INFO.
// Either value missing or empty: false, with no request.
bool show_running_copy(const std::optional<std::string>& url, const std::optional<std::string>& token);

}  // namespace kr::desktop
