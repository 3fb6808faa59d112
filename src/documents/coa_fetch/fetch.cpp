// From a pasted link to the certificate's bytes: known laboratories, pages
// and their candidate links, and the file's name.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/json.h"
#include "core/re.h"
#include "core/text.h"
#include "core/url.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/internal/policy.h"

namespace kr::coa_fetch {

namespace {

// Laboratories whose sites refuse automatic downloads, by web domain.
struct Blocked {
  const char* domain;
  const char* advice;
};
const Blocked BLOCKED[] = {
    {"janoshik.com",
     "Janoshik's site doesn't allow automatic downloads. Open the link, right-click the certificate and choose 'Save "
     "image as', then upload that file. (Pasting the certificate picture's own link, ending in .png, also works.)"},
    {"uzorak.com",
     "Uzorak's verify page only shows the report inside their site. Open the link, use 'View Report' and download "
     "the PDF, then upload it here."},
};

// Thrown both when the answer is neither a document nor a page, and when no candidate of a page
// passes.
const std::string NOT_FOUND =
    "Couldn't find a certificate on that page. If the lab shows it only after you click something, open the link, "
    "save the PDF or image, and upload the file instead.";

constexpr size_t MAX_CANDIDATES = 6;
// In bytes. Only pictures found through a page are held to it; a picture linked directly is
// accepted at any size.
constexpr size_t MIN_PICTURE = 40960;

bool on_domain(const std::string& host, const std::string& domain) {
  return host == domain || text::ends_with(host, "." + domain);
}

bool ends_with_any(const std::string& s, std::initializer_list<const char*> ends) {
  for (const char* e : ends)
    if (text::ends_with(s, e)) return true;
  return false;
}

// A link that can't be split gives "", which matches no ending, so candidates drops it instead of
// failing the whole page.
std::string lower_path(const std::string& link) {
  try {
    return text::lower(url::split(link).path);
  } catch (const url::BadUrl&) {
    return "";
  }
}

// The content type arrives lower-cased from get. The look at the body covers pages sent with a
// missing or wrong type.
bool is_page(const std::string& content_type, const std::string& body) {
  if (text::contains(content_type, "html")) return true;
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || (body[i] >= '\t' && body[i] <= '\r'))) ++i;
  // When the body is all blanks, i equals its size and substr gives an empty view; it throws only
  // beyond the end.
  const std::string head = text::ascii_lower(std::string_view(body).substr(i, 15));
  return text::starts_with(head, "<!doctype") || text::starts_with(head, "<html");
}

Fetched result(std::string data, const std::string& ext, const std::optional<std::string>& name,
               const std::string& final_url, const std::string& source_url) {
  Fetched f;
  f.filename = internal::file_name(name, ext, final_url, source_url);
  f.data = std::move(data);
  f.source_url = source_url;
  f.ext = ext;
  return f;
}

}  // namespace

namespace internal {

// Gives at most one link; an empty result tells fetch to use the pasted link as it is.
std::vector<std::string> known_lab(const std::string& link) {
  const Labs labs = policy().labs;
  url::Parts p;
  try {
    p = url::split(link);
  } catch (const url::BadUrl&) {
    return {};
  }
  const std::string host = p.hostname().value_or("");
  if (on_domain(host, labs.lab1_domain) && p.fragment.find('?') != std::string::npos) {
    std::string query;
    try {
      // The fragment is split as if it were an address of its own, so "/view?t=abc" yields the
      // query "t=abc" and the link ends in "/coa/abc".
      query = url::split(p.fragment).query;
    } catch (const url::BadUrl&) {
    }
    for (const auto& [k, v] : url::parse_query(query))
      if (k == "t") return {"https://" + labs.lab1_host + "/coa/" + v};
  }
  if (on_domain(host, labs.lab2_domain)) {
    // Takes a path such as "/coa/bpc-157-a1b2c3", whose last hyphen is followed by exactly six
    // lower-case letters or digits.
    static const re::Pattern code(R"(/coa/([a-z0-9\-%]+-[a-z0-9]{6})$)");
    if (const auto m = code.match(p.path)) {
      const Got g = get("https://" + labs.lab2_service + "/api/coa/" + m->group(1) + "/original", "application/json");
      const auto j = json::parse(text::valid_utf8_or_replaced(g.body));
      // An answer that isn't JSON, or has no text under "url", falls through to the empty result.
      if (j && j->is_object() && j->contains("url") && (*j)["url"].is_string()) return {(*j)["url"].get<std::string>()};
    }
  }
  return {};
}

std::vector<std::string> candidates(const std::string& html, const std::string& base) {
  // Bytes mode: the patterns look only for ASCII, and a long page is
  // scanned once from left to right however many links it holds.
  static const re::Pattern quoted(R"((?:href|src|data|content)\s*=\s*["']([^"'<>]+)["'])", re::IGNORECASE | re::BYTES);
  static const re::Pattern bare(R"((?:href|src|data)\s*=\s*([^\s"'<>]+))", re::IGNORECASE | re::BYTES);
  // Finds addresses standing outside attributes, for example in a script; the ending is required
  // because nothing else marks them as files.
  static const re::Pattern absolute(R"((https?://[^\s"'<>]+?\.(?:pdf|png|jpg|jpeg|webp)(?:\?[^\s"'<>]*)?))",
                                    re::IGNORECASE | re::BYTES);
  static const re::Pattern database(R"(["'(]((?:[^"'<>\s()]*/)?assets/database/[^"'<>\s()]+))",
                                    re::IGNORECASE | re::BYTES);
  // Applied to pictures only, and to the whole path, folders included: "/img/logo.png" is dropped
  // while "/logo.pdf" stays.
  static const re::Pattern not_coa(
      "logo|icon|favicon|avatar|banner|background|-bg|bg\\d|sprite|badge|flag|social|facebook|twitter|instagram|"
      "whatsapp|qr|secure-bg|placeholder|loader|spinner",
      re::IGNORECASE);
  static const re::Pattern ranking("coa|report|certificate|test|result|database|img|upload", re::IGNORECASE);

  url::Parts base_parts;
  try {
    base_parts = url::split(base);
  } catch (const url::BadUrl&) {
  }
  std::vector<std::string> pdfs;
  std::vector<std::pair<int, std::string>> pictures;  // rank, link
  std::vector<std::vector<std::string>> found;
  size_t total = 0;
  for (const re::Pattern* pattern : {&quoted, &bare, &absolute, &database}) {
    found.push_back(pattern->findall(html));
    total += found.back().size();
  }
  std::unordered_set<std::string> seen;
  seen.reserve(total);
  for (const auto& values : found) {
    for (const std::string& value : values) {
      // Attribute values carry "&" as "&amp;", which must be undone before the link is requested.
      // Joining turns relative links into full ones.
      const std::string link = url::join(base_parts, text::strip(text::replace(value, "&amp;", "&")));
      if (!text::starts_with(link, "http://") && !text::starts_with(link, "https://")) continue;
      // The patterns overlap, so one link may be found several times; the first finding fixes its
      // place in the order.
      if (!seen.insert(link).second) continue;
      const std::string path = lower_path(link);
      const bool pdf =
          text::ends_with(path, ".pdf") || text::contains(path, "download_pdf") || text::contains(path, "/pdf");
      const bool picture = ends_with_any(path, {".png", ".jpg", ".jpeg", ".webp"});
      if (!pdf && !(picture && !not_coa.contains(path))) continue;
      const std::string lower = text::lower(link);
      // Wider than the `pdf` test above: "/view.png?file=a.pdf" is a picture by its path, yet goes
      // with the PDFs because of its query.
      if (text::contains(lower, ".pdf") || text::contains(path, "pdf")) {
        pdfs.push_back(link);
      } else {
        // Report-like words first, then anything but WebP: the rank is
        // worked out once per link, not at every comparison.
        const int rank = (ranking.contains(link) ? 0 : 2) + (text::ends_with(lower, ".webp") ? 1 : 0);
        // Ranks run from 0 to 3: "/uploads/a.webp" gets 1 for a report-like word and WebP. The
        // host is searched too, so such a word in the site's name lifts all its pictures alike.
        pictures.emplace_back(rank, link);
      }
    }
  }
  // Stability matters: links of equal rank keep the order in which they were found, and fetch
  // tries only the first few.
  std::stable_sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& p : pictures) pdfs.push_back(std::move(p.second));
  return pdfs;
}

std::string file_name(const std::optional<std::string>& hint, const std::string& ext, const std::string& final_url,
                      const std::string& source_url) {
  std::string name = hint.value_or("");
  if (name.empty()) {
    const std::string path = [&] {
      try {
        return url::split(final_url).path;
      } catch (const url::BadUrl&) {
        return std::string();
      }
    }();
    // "/coa/report.pdf" gives "report.pdf"; a path ending in "/" gives an empty name, which ends
    // in the "COA from" form below.
    name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  }
  // Unquoting can produce bytes that aren't UTF-8, so they are repaired before the loop reads code
  // points.
  name = text::valid_utf8_or_replaced(text::url_unquote(name));
  // Runs of anything but letters or digits of any script, "_", ".", "-"
  // and a blank become one "_".
  std::string clean;
  // "Batch #12 (final)" becomes "Batch _12 _final_", and the strip below removes the last "_".
  bool in_run = false;
  for (size_t i = 0; i < name.size();) {
    const size_t at = i;
    const char32_t cp = text::next_cp(name, i);
    const bool keep = text::is_alnum(cp) || cp == '_' || cp == '.' || cp == '-' || cp == ' ';
    if (keep) {
      clean.append(name, at, i - at);
      in_run = false;
    } else if (!in_run) {
      clean += '_';
      in_run = true;
    }
  }
  name = text::cut(text::strip(clean, "._ "), 80);
  // The old extension goes, since `ext` comes from the file's content: "report.png" holding a PDF
  // is named "report.pdf".
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  static const re::Pattern hex("[0-9a-f]{20,}");
  static const re::Pattern digits(R"(\d{6,})");
  static const re::Pattern letters("[A-Za-z]{4,}");
  const size_t n = text::length(stem);
  // Rejects names that tell a reader nothing: long hexadecimal strings, or six digits in a row
  // without four letters in a row. "1234567" is replaced, "Report 1234567" stays.
  if (n < 3 || n > 60 || hex.fullmatch(stem) || (digits.contains(stem) && !letters.contains(stem))) {
    std::string host;
    try {
      host = url::split(source_url).hostname().value_or("");
    } catch (const url::BadUrl&) {
    }
    stem = "COA from " + (host.empty() ? std::string("link") : host);
  }
  return stem + ext;
}

}  // namespace internal

// Tries the link itself first, then, if it answers with a page, the page's candidates in order
// until one fits. Every failure shown to the user is a FetchError.
Fetched fetch(const std::string& typed) {
  const std::string text_in = text::strip(typed);
  if (text_in.empty()) throw FetchError("Paste the link to the COA first.");
  static const re::Pattern scheme(R"([a-z][a-z0-9+.\-]*:)", re::IGNORECASE);
  static const re::Pattern web(R"(https?://)", re::IGNORECASE);
  // Keeps "lab.example:443/coa" from being refused: its start also looks like a scheme. "mailto:"
  // links don't match and are refused.
  static const re::Pattern host_port(R"([\w.\-]+:\d+(/|$))");
  const bool has_web = web.match(text_in).has_value();
  if (scheme.match(text_in) && !has_web && !host_port.match(text_in))
    throw FetchError("Only web links (http:// or https://) can be fetched.");
  const std::string link = has_web ? text_in : "https://" + text_in;
  std::string host;
  url::Parts parts;
  try {
    parts = url::split(link);
    host = parts.hostname().value_or("");
  } catch (const url::BadUrl&) {
    throw FetchError("That link isn't a valid web address.");
  }
  // Decided before any request is made. A link straight to a picture or PDF on these sites is let
  // through.
  for (const Blocked& b : BLOCKED)
    if (on_domain(host, b.domain) &&
        !ends_with_any(text::lower(parts.path), {".png", ".jpg", ".jpeg", ".webp", ".pdf"}))
      throw FetchError(b.advice);
  const std::vector<std::string> known = internal::known_lab(link);
  // Only the download uses the target; results keep `link` as their source, so the file is
  // recorded under the address the user gave.
  const std::string target = known.empty() ? link : known.front();

  internal::Got got = internal::get(target);
  // The leading bytes decide, not the declared type, so a certificate sent with a wrong content
  // type is still recognised.
  if (const std::string ext = internal::kind(got.body); !ext.empty())
    return result(std::move(got.body), ext, got.name, got.final_url, link);
  if (!is_page(got.content_type, got.body)) throw FetchError(NOT_FOUND);
  const std::string page = text::valid_utf8_or_replaced(got.body);
  // The page lives on in `page`; clear alone would keep the buffer allocated during the candidate
  // downloads.
  got.body.clear();
  got.body.shrink_to_fit();
  // The base is the address after redirects, since the page's relative links refer to that one.
  std::vector<std::string> links = internal::candidates(page, got.final_url);
  // Cut only after candidates has sorted, so PDFs and report-like pictures keep their places.
  if (links.size() > MAX_CANDIDATES) links.resize(MAX_CANDIDATES);
  for (const std::string& candidate : links) {
    internal::Got file;
    try {
      file = internal::get(candidate);
    } catch (const FetchError&) {
      continue;  // a failing candidate is passed over without a word
    }
    const std::string ext = internal::kind(file.body);
    // A PDF of any size is taken, a picture only above 40960 bytes. The first fit ends the search.
    if (!ext.empty() && (ext == ".pdf" || file.body.size() > MIN_PICTURE))
      return result(std::move(file.body), ext, file.name, file.final_url, link);
  }
  throw FetchError(NOT_FOUND);
}

}  // namespace kr::coa_fetch
