// The MIME message builder: one email as the bytes an SMTP server receives,
// CRLF line ends throughout. Header text that isn't ASCII goes as RFC 2047
// encoded words, long header lines are folded, file names that aren't ASCII
// use RFC 2231, and every body part is base64 in 76-character lines, so no
// line of the body can end the message early or carry a command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::mailer {

// An inline image (`name` is its content id) or an attachment (`name` is its
// file name), with its media type written type/subtype and its bytes.
struct Part {
  std::string name;
  std::string mime;
  std::string bytes;
};

// The same with the bytes borrowed from the caller, so a message is built
// without copying its files.
struct PartView {
  std::string name;
  std::string mime;
  std::string_view bytes;
};

struct Message {
  std::string from_name;  // empty: the address alone
  std::string from_addr;
  std::optional<std::string> reply_to;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string text;
  std::optional<std::string> html;
  std::vector<PartView> inline_images;  // used only with html
  std::vector<PartView> attachments;
  std::chrono::system_clock::time_point date;
  std::string id_domain;  // the Message-ID's domain
};

// The whole message. Header values must already be on one line.
std::string build(const Message& m);

// Pieces of the builder, for checks of their own.
// "Thu, 17 Dec 2026 14:05:09 -0500": English names, the local offset.
std::string date_header(std::chrono::system_clock::time_point t);
// Header text as is when it is printable ASCII without "=?", else encoded
// words of at most 75 characters each, separated by a folding space.
std::string header_text(const std::string& value);
// A From mailbox: the address alone, or the name (quoted when it holds
// special characters, encoded when it isn't ASCII) and the address.
std::string mailbox(const std::string& name, const std::string& addr);

}  // namespace kr::mailer
