/*
 * Writes one email into a single string: the header lines first, then the body as nested parts.
 * build() drives it and appends everything to one buffer, so the order of calls is the order of
 * bytes in the message. Attachments wrap the content in "mixed", an HTML version makes it
 * "alternative", and inline images put the HTML in "related". The parts are closures that refer to
 * the caller's Message and run before build() returns. header() finishes a line, while
 * header_text() and mailbox() prepare its value.
 */
#include "documents/mailer/message.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/text.h"

namespace kr::mailer {

namespace {

constexpr size_t FOLD_AT = 78;        // the line length headers are folded to
constexpr size_t LONGEST_WORD = 900;  // longer runs go encoded, to stay within 998

// Decides whether a value may stand in a header unencoded. Control characters fail, CR and LF
// among them, so a value holding a line break is encoded instead of starting a header line of its
// own.
bool plain_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  // Mail readers take "=?" for the start of an encoded word, so a text that really contains it
  // must be encoded too.
  if (s.find("=?") != std::string::npos) return false;
  // header() can fold only at spaces, so the longest run without one sets how long a line may get.
  size_t run = 0;
  for (char c : s) {
    run = c == ' ' ? 0 : run + 1;
    if (run > LONGEST_WORD) return false;
  }
  return true;
}

// "Name: value" folded before spaces so lines stay near 78 characters.
std::string header(const std::string& name, const std::string& value) {
  std::string line = name + ": " + value;
  std::string out;
  size_t line_len = 0;
  size_t i = 0;
  while (i < line.size()) {
    // Each piece runs from one space up to the next and so carries its leading space with it.
    size_t next = line.find(' ', i + 1);
    if (next == std::string::npos) next = line.size();
    size_t piece = next - i;
    // The break goes in front of the space, which becomes the white space that marks a
    // continuation line. The last condition skips the space right after the colon, so the name
    // isn't left on a line alone. A piece longer than the limit stays whole.
    if (line_len > 0 && line[i] == ' ' && line_len + piece > FOLD_AT && i > name.size() + 1) {
      out += "\r\n";
      line_len = 0;
    }
    out.append(line, i, piece);
    line_len += piece;
    i = next;
  }
  return out + "\r\n";
}

// Base64 in lines of 76 characters, each ended by CRLF.
void append_base64(std::string& out, std::string_view bytes) {
  // A multiple of 57 is also one of 3, so a full chunk encodes without padding and into whole
  // lines; padding or a short line can come only at the very end.
  constexpr size_t CHUNK = 57 * 1024;  // 57 bytes make one 76-character line
  for (size_t at = 0; at < bytes.size(); at += CHUNK) {
    std::string enc = crypto::b64encode(bytes.substr(at, CHUNK));
    for (size_t k = 0; k < enc.size(); k += 76) {
      out.append(enc, k, 76);
      out += "\r\n";
    }
  }
}

// Four characters for every three bytes begun, plus CRLF for each line. For 58 bytes that is 80
// characters on two lines, so 84.
size_t base64_size(size_t n) { return (n + 2) / 3 * 4 + ((n + 56) / 57) * 2; }

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$&-^_.+", c) != nullptr;
}

// type/subtype when the media type is one, else a safe stand-in.
std::string media_type(const std::string& mime) {
  size_t slash = mime.find('/');
  // Both sides of the slash need text. A second slash fails below, as "/" isn't a token character,
  // and so does a type with parameters such as "text/html; charset=x".
  if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size()) return "application/octet-stream";
  for (size_t i = 0; i < mime.size(); ++i)
    if (i != slash && !token_char(mime[i])) return "application/octet-stream";
  return text::ascii_lower(mime);
}

// "_" isn't in the base64 alphabet, so no encoded body line can look like this boundary. The
// random part keeps nested multiparts apart.
std::string boundary() { return "=_kr_" + crypto::hex(crypto::random_bytes(12)); }

// Content-Disposition with the file name: quoted when short printable ASCII,
// else RFC 2231 percent-encoded UTF-8 in continuation pieces.
std::string disposition(const std::string& kind, const std::string& filename) {
  bool quoted = filename.size() <= 200;
  for (unsigned char c : filename)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') quoted = false;
  if (quoted) return header("Content-Disposition", kind + "; filename=\"" + filename + "\"");
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string enc;
  for (unsigned char c : filename) {
    // "%" isn't in the list, so it is escaped itself and decoding stays unambiguous. An "é" in
    // UTF-8, the bytes C3 A9, becomes %C3%A9.
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      enc += static_cast<char>(c);
    } else {
      enc += '%';
      enc += HEX[c >> 4];
      enc += HEX[c & 15];
    }
  }
  if (enc.size() <= 60) return header("Content-Disposition", kind + "; filename*=utf-8''" + enc);
  std::string out = "Content-Disposition: " + kind + ";";
  size_t piece = 0;
  for (size_t at = 0; at < enc.size(); ++piece) {
    size_t n = std::min<size_t>(60, enc.size() - at);
    // Never split a %XX escape.
    if (at + n < enc.size()) {
      // With more text to follow, n is 60 here. A "%" as the last character moves to the next
      // piece, giving 59; as the last but one it takes its digit along, giving 58. The piece is
      // never empty, so the loop advances.
      if (enc[at + n - 1] == '%')
        n -= 1;
      else if (n >= 2 && enc[at + n - 2] == '%')
        n -= 2;
    }
    // The pieces are numbered from 0 for the reader to join, and the charset stands in the first
    // one alone.
    out += "\r\n filename*" + std::to_string(piece) + "*=" + (piece == 0 ? "utf-8''" : "") + enc.substr(at, n);
    at += n;
    if (at < enc.size()) out += ";";
  }
  return out + "\r\n";
}

void append_text_part(std::string& out, const char* subtype, const std::string& body) {
  out += "Content-Type: text/" + std::string(subtype) + "; charset=\"utf-8\"\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  append_base64(out, body);
}

// extra_headers must be complete lines ending in CRLF, because the blank line that ends the part's
// headers follows directly.
void append_binary_part(std::string& out, const std::string& mime, const std::string& extra_headers,
                        std::string_view bytes) {
  out += "Content-Type: " + media_type(mime) + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += extra_headers;
  out += "\r\n";
  append_base64(out, bytes);
}

// A multipart's parts, each written by its own function straight into `out`,
// so a large attachment is encoded once and never copied.
void append_multipart(std::string& out, const char* subtype, const std::vector<std::function<void()>>& parts) {
  // A nested multipart gets here through part() below and draws its own boundary, so its closing
  // line can't end the outer one.
  std::string b = boundary();
  out += "Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" + b + "\"\r\n\r\n";
  for (const auto& part : parts) {
    out += "--" + b + "\r\n";
    part();
    out += "\r\n";
  }
  out += "--" + b + "--\r\n";
}

// The text, or the text and the HTML with its inline images.
void append_content(std::string& out, const Message& m) {
  if (!m.html) {
    append_text_part(out, "plain", m.text);
    return;
  }
  auto html = [&] {
    if (m.inline_images.empty()) {
      append_text_part(out, "html", *m.html);
      return;
    }
    std::vector<std::function<void()>> related{[&] { append_text_part(out, "html", *m.html); }};
    // The closures capture references to the vector's elements, not to copies, so they stay valid
    // after the loop step and no image is copied.
    for (const auto& img : m.inline_images)
      related.push_back([&out, &img] {
        append_binary_part(out, img.mime,
                           header("Content-ID", "<" + img.name + ">") + "Content-Disposition: inline\r\n", img.bytes);
      });
    append_multipart(out, "related", related);
  };
  // The order matters: readers show the last alternative they can handle, so the HTML must follow
  // the plain text.
  append_multipart(out, "alternative", {[&] { append_text_part(out, "plain", m.text); }, html});
}

}  // namespace

std::string date_header(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Seconds east of UTC become minutes. For -0500 that is -300: the sign is taken off first, then
  // 300 / 60 and 300 % 60 give 05 and 00.
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  // tm_wday counts from Sunday as 0, while the shift by 6 makes Monday 0: Thursday goes from 4 to
  // 3.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                std::string(clock::weekday_abbr((tm.tm_wday + 6) % 7)).c_str(), tm.tm_mday,
                std::string(clock::month_abbr(tm.tm_mon + 1)).c_str(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

std::string header_text(const std::string& value) {
  if (plain_ascii(value)) return value;
  // Encoded words of at most 39 bytes of UTF-8 each (52 characters of
  // base64, 64 with the markers, so "Reply-To: " and a word fit in 78),
  // never splitting a character.
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    size_t start = i, end = i;
    while (end < value.size()) {
      size_t k = end;
      text::next_cp(value, k);
      // With two-byte letters a word takes 19, or 38 bytes, as the next would make 40. A single
      // character always fits, so the outer loop advances.
      if (k - start > 39) break;
      end = k;
    }
    // Readers drop white space between adjacent encoded words, so this space doesn't show in the
    // text, yet it gives header() a place to fold.
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?" + crypto::b64encode(std::string_view(value).substr(start, end - start)) + "?=";
    i = end;
  }
  return out;
}

std::string mailbox(const std::string& name, const std::string& addr) {
  if (name.empty()) return addr;
  // An encoded name stays outside quotes, because encoded words aren't decoded inside a quoted
  // string.
  if (!plain_ascii(name)) return header_text(name) + " <" + addr + ">";
  if (name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return name + " <" + addr + ">";
  std::string q = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  return q + "\" <" + addr + ">";
}

std::string build(const Message& m) {
  // The base64 sizes are exact and the constants leave room for headers. Too small an estimate
  // costs a reallocation, not correctness.
  size_t size = 4096 + base64_size(m.text.size()) + (m.html ? base64_size(m.html->size()) : 0);
  for (const auto& p : m.inline_images) size += 512 + base64_size(p.bytes.size());
  for (const auto& p : m.attachments) size += 1024 + base64_size(p.bytes.size());
  std::string out;
  out.reserve(size);
  out += header("From", mailbox(m.from_name, m.from_addr));
  if (m.reply_to) out += header("Reply-To", header_text(*m.reply_to));
  // To and Cc are written as given, without header_text(); send() has passed them through
  // is_address(), which refuses white space. A hidden copy has no field here, as it belongs to the
  // envelope alone.
  out += header("To", text::join(m.to, ", "));
  if (!m.cc.empty()) out += header("Cc", text::join(m.cc, ", "));
  out += header("Subject", header_text(m.subject));
  out += header("Date", date_header(m.date));
  auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(m.date.time_since_epoch()).count() / 10;
  std::string rnd = crypto::random_bytes(8);
  uint64_t r64 = 0;
  // The unsigned loop variable matters: a negative char would be sign-extended and overwrite the
  // bits already shifted up.
  for (unsigned char c : rnd) r64 = (r64 << 8) | c;
  out += header("Message-ID", "<" + std::to_string(hundredths) + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(r64) + "@" + m.id_domain + ">");
  out += "MIME-Version: 1.0\r\n";
  if (m.attachments.empty()) {
    append_content(out, m);
    return out;
  }
  std::vector<std::function<void()>> mixed{[&] { append_content(out, m); }};
  for (const auto& a : m.attachments)
    mixed.push_back([&out, &a] { append_binary_part(out, a.mime, disposition("attachment", a.name), a.bytes); });
  append_multipart(out, "mixed", mixed);
  return out;
}

}  // namespace kr::mailer
