// Text helpers on UTF-8 text.
//
// Lengths and cuts count code points, never bytes, and never split a
// sequence. Blanks are what is_space takes: tab, line feed, vertical tab,
// form feed, carriage return, the separators U+001C to U+001F, space,
// U+0085, NBSP and the other Unicode spaces and line separators. Invalid
// UTF-8 bytes count as one character each and are passed through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::text {

// Decodes one code point at s[i], advancing i. Invalid bytes decode as
// themselves (0x80..0xFF) and advance by one.
char32_t next_cp(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
bool valid_utf8(std::string_view s);
// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, so later steps may assume valid text.
std::string valid_utf8_or_replaced(std::string_view s);

size_t length(std::string_view s);  // code points, as len()
// The first n code points (s[:n]).
std::string cut(std::string_view s, size_t n);
// A count with its word: "1 order", "3 orders", "0 orders"; `many` is the
// word for any count but 1 when it isn't the word with "s" ("people").
std::string plural(int64_t n, std::string_view word, std::string_view many = {});
// Code points [start, start+n) (s[start:start+n]); out-of-range is clamped.
std::string substr(std::string_view s, size_t start, size_t n = std::string::npos);

bool is_space(char32_t c);  // str.isspace
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// str.strip(chars): removes any of the code points in `chars`.
std::string strip(std::string_view s, std::string_view chars);
std::string lstrip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s, std::string_view chars);

std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
std::string capitalize(std::string_view s);  // str.capitalize
std::string title(std::string_view s);       // str.title
std::string ascii_lower(std::string_view s);
// The same written into `out` (replacing what it held, its room kept): for
// a loop that lowers one text after another.
void ascii_lower(std::string_view s, std::string& out);
std::string ascii_upper(std::string_view s);
// NFKC, as unicodedata.normalize("NFKC", s).
std::string nfkc(std::string_view s);
std::string nfc(std::string_view s);

// str.split(): runs of blanks separate, no empty items.
std::vector<std::string> split(std::string_view s, int maxsplit = -1);
// " ".join(s.split()): every run of blanks becomes one space, none at the ends.
std::string squeeze_spaces(std::string_view s);
// str.split(sep): every separator splits; empty items kept. sep must not be empty.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit = -1);
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// The same with the empty parts left out.
std::string join_filled(const std::vector<std::string>& parts, std::string_view sep);
std::string replace(std::string_view s, std::string_view old, std::string_view with, int count = -1);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
bool is_ascii(std::string_view s);         // no byte above 0x7F
bool is_ascii_digits(std::string_view s);  // non-empty and 0-9 only
bool is_digit(std::string_view s);         // str.isdigit (Unicode decimal digits)
bool is_letter(char32_t c);                // a letter of any script (Unicode L* categories)
bool is_alnum(char32_t c);                 // str.isalnum for one character
// The value 0-9 of a decimal digit of any script (ASCII, Arabic-Indic,
// full-width ...), as unicodedata.decimal gives it; -1 for anything else.
int digit_value(char32_t c);
int hex_digit(char c);  // 0-15 for 0-9, a-f, A-F; else -1

// Fills each "{}" of `pattern` with the next value, in order; markers past
// the last value stay, and a value's own "{}" is never filled.
std::string fill(std::string pattern, const std::vector<std::string>& values);
// Fills named placeholders: each "{name}", name one or more word characters
// (letters and digits of any alphabet, "_"), found left to right without
// overlap, becomes value(name) when that gives a text and stays as typed
// when it gives none. A filled value is never scanned again; there is no
// escape for braces.
std::string fill_names(std::string_view s, const std::function<std::optional<std::string>(std::string_view)>& value);
// Whether c may start (first) or continue a name, as str.isidentifier reads
// one (XID_Start and XID_Continue): letters and _ start it; digits, marks
// and connectors may follow.
bool is_identifier_char(char32_t c, bool first);

// HTML escaping as MarkupSafe does it: & < > " ' become &amp; &lt; &gt; &#34; &#39;.
std::string escape_html(std::string_view s);
// The same, appended to `out` (no temporary text).
void escape_html_into(std::string& out, std::string_view s);
// HTML escaping with a named double quote, for text the program puts into
// a double-quoted attribute itself (charts): & < > " ' become &amp; &lt;
// &gt; &quot; &#x27;.
std::string escape_html_std(std::string_view s);
// Percent-encoding (%XX) of the bytes of a text: ASCII letters, digits,
// "-._~" and the characters of `safe` stay.
std::string url_quote(std::string_view s, std::string_view safe = "");
// The query form, as quote_plus: blanks become "+", everything but letters,
// digits and "-._~" is escaped.
std::string url_quote_plus(std::string_view s);
// Decodes %XX (and "+" as a blank when `plus`); bad escapes stay as written.
std::string url_unquote(std::string_view s, bool plus = false);

// The quoted written form of a text (as Value::repr shows it): single
// quotes unless the text holds ' and no "; backslashes, that quote and
// characters that do not print are escaped.
std::string repr(std::string_view s);
// The written form of bytes as b'...': the same quote choice; backslash,
// the quote, tab, LF and CR escaped, other bytes outside 0x20-0x7E as \xNN.
std::string bytes_repr(std::string_view bytes);

}  // namespace kr::text
