// Tracking read from the store.
#include "woo/tracking.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/re.h"
#include "core/text.h"
#include "shipping/carriers.h"
#include "stores/rest.h"

namespace kr::woo {

namespace {

// Group 1 is the number: 2 to 40 letters or digits, then any further groups of two or more digits
// after single blanks. "Tracking number: 9400 1112 0255" gives "9400 1112 0255". Ordinary words
// can match as well, which is why _find_tracking tests the result.
const re::Pattern& track_re() {
  static const re::Pattern p(
      R"(tracking\s*(?:number|no\.?|#|code|id)?\s*(?:is|:|-)?\s*#?\s*([A-Z0-9]{2,40}(?: \d{2,})*))", re::IGNORECASE);
  return p;
}

// Carrier names as words of their own, so "pickups" never reads as UPS.
const re::Pattern& carrier_words() {
  static const re::Pattern p(R"(\b(?:usps|united states postal|ups|fedex|fed ex|dhl)\b)", re::IGNORECASE);
  return p;
}

const re::Pattern& digit() {
  static const re::Pattern p(R"(\d)");
  return p;
}

// Every "<...>" (at least one character inside) replaced by one blank.
std::string without_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      const size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        // The blank keeps the words on both sides of a tag apart, so "UPS<br>Tracking" doesn't
        // become one word. A "<" that is never closed, and an empty "<>", are copied as they
        // stand.
        out += ' ';
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string text_of(const Json& v) {
  if (v.is_null()) return {};
  return as_text(v);
}

// Returns a reference into `w`, so it is valid only as long as the order is.
const Json& order_id_of(const Json& w) {
  const Json& id = field(w, "id");
  if (id.is_null()) throw kr::Error("The store order has no id.");
  return id;
}

std::optional<FoundTracking> from_items(const Json& items) {
  if (!items.is_array()) return std::nullopt;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const std::string number = shipping::clean_tracking(Value(text_of(field(*it, "tracking_number"))));
    if (number.empty()) continue;
    std::string provider;
    for (const char* key : {"formatted_tracking_provider", "tracking_provider", "custom_tracking_provider"}) {
      provider = text_of(field(*it, key));
      if (!provider.empty()) break;
    }
    auto carrier = shipping::carrier_name(Value(provider));
    // The provider named in the entry comes first here and the number's shape only fills a gap.
    // For notes, _find_tracking does it the other way round.
    if (!carrier) carrier = shipping::guess_carrier(Value(number));
    return FoundTracking{number, carrier, _ts_date(field(*it, "date_shipped"))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> note_day(std::string_view at) {
  if (at.size() >= 10 && clock::parse_day(at.substr(0, 10))) return std::string(at.substr(0, 10));
  return std::nullopt;
}

std::optional<std::string> _ts_date(const Json& v) {
  std::string t;
  if (v.is_number_integer() || v.is_number_unsigned())
    t = v.dump();
  else if (v.is_string())
    t = v.get<std::string>();
  else if (v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>()))
    t = as_text(v);
  else
    return std::nullopt;
  t = text::strip(t);
  if (t.empty()) return std::nullopt;
  if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Past 9999-12-31 there is no day to give.
    if (t.size() > 12) return std::nullopt;
    // At most 12 digits are left at this point, so the conversion can't overflow. Whole days are
    // what counts: 1700000000 / 86400 gives day 19675, which is 2023-11-14.
    const int64_t secs = std::stoll(t);
    const auto day = clock::civil_from_days(secs / 86400);
    // Still needed after the length test, since 12 digits can reach far beyond the year 9999.
    if (day.year < 1 || day.year > 9999) return std::nullopt;
    return clock::iso(day);
  }
  return note_day(t);
}

std::optional<NoteTracking> _find_tracking(const std::optional<std::string>& given) {
  const std::string plain = without_tags(text::cut(given.value_or(""), NOTE_SEARCHED));
  const auto m = track_re().search(plain);
  if (!m) return std::nullopt;
  const std::string number = shipping::clean_tracking(Value(m->group(1)));
  // Only the first mention is tried, and failing here ends the search of this note. "Tracking
  // information" captures "information", which has no digit and is turned down.
  if (text::length(number) < 8 || !digit().contains(number)) return std::nullopt;
  std::optional<std::string> worded;
  // Stops at the first word that carrier_name can turn into a carrier; words it gives nothing for
  // are passed over.
  for (const auto& w : carrier_words().finditer(plain)) {
    if ((worded = shipping::carrier_name(Value(w.group())))) break;
  }
  const auto shaped = shipping::guess_carrier(Value(number));
  return NoteTracking{number, shaped ? shaped : worded};
}

// Tries the sources in turn: meta data, the plugin's route, the notes. The route and the notes
// each cost a request, so they are asked only when the sources before them gave no number.
std::optional<FoundTracking> store_tracking(const Map& s, const Json& w, TrackWork& work) {
  Json items;
  bool entry = false;
  const Json& meta = field(w, "meta_data");
  if (meta.is_array())
    for (const Json& m : meta) {
      const std::string key = text_field(m, "key");
      if ((key == "_wc_shipment_tracking_items" || key == "_aftership_tracking_items") &&
          json::truthy(field(m, "value"))) {
        // A later entry replaces an earlier one, so the last non-empty one is used. Finding one
        // also rules out the plugin's route, even if none of its items holds a number; the search
        // then goes on to the notes.
        items = field(m, "value");
        entry = true;
      }
    }
  if (!entry && !work.skip_track_api) {
    const std::string id = as_text(order_id_of(w));
    try {
      items = stores::_call(s, "GET", "", {}, std::nullopt, text::replace(TRACKING_ROUTE, "{}", id)).data;
    } catch (const stores::WooNotFound&) {
      // Not found is an ordinary answer: it is counted for the caller and the notes are read next.
      // The count lives in `work`, and this function never sets skip_track_api itself.
      ++work.api_misses;
      items = nullptr;
    }
  }
  if (auto found = from_items(items)) return found;

  Json notes;
  try {
    notes = stores::_call(s, "GET", "orders/" + as_text(order_id_of(w)) + "/notes").data;
  } catch (const stores::WooNotFound&) {
    return std::nullopt;
  }
  if (!notes.is_array()) return std::nullopt;
  // Pointers are sorted in place of the notes themselves, so `notes` must stay unchanged while
  // they are in use.
  std::vector<const Json*> newest;
  for (const Json& n : notes) newest.push_back(&n);
  auto when = [](const Json* n) { return text_field(*n, "date_created"); };
  // The dates are compared as text, later ones first. The stable sort is what keeps notes with
  // equal times in the order the store gave them.
  std::stable_sort(newest.begin(), newest.end(), [&](const Json* a, const Json* b) { return when(a) > when(b); });
  for (const Json* n : newest) {
    const std::string note = text_field(*n, "note");
    if (note.starts_with(SHIPPED_NOTE_START)) continue;
    if (auto got = _find_tracking(note)) {
      // The day comes from when the note was written, not from its text, and stays empty if that
      // isn't a real day.
      return FoundTracking{got->number, got->carrier, note_day(when(n))};
    }
  }
  return std::nullopt;
}

}  // namespace kr::woo
