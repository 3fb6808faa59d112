// Tracking a store holds: a plugin's entry in the order's meta data or
// behind its route, else a label service's note; read from a store on
// 127.0.0.1, and the note and date readers on their own.
#include "woo/tracking.h"

#include <gtest/gtest.h>

#include "push_db.h"
#include "stores/rest.h"

namespace {

namespace woo = kr::woo;
using woo::FoundTracking;
using woo::Json;
using woo::NoteTracking;

TEST(NoteReading, TheFirstTrackingMentionGivesTheNumberAndWordsOrTheShapeGiveTheCarrier) {
  // Written with blanks in groups of four. The reader joins them, so the cases expect the 22
  // digits in one piece.
  const std::string usps = "9400 1000 0000 0000 0000 00";
  struct Case {
    std::optional<std::string> note;
    std::optional<NoteTracking> want;
  };
  // Only the first mention counts: "See tracking information below" yields no number, and the good
  // number after the second mention isn't tried. Letters come back in capitals. The blanks inside
  // a number are dropped but a hyphen ends it, so "ab-1234-5678" leaves just "ab", which is too
  // short. "Track" without "-ing" is no mention at all. ZZ12345678 has neither a known shape nor a
  // carrier word beside it, so the number stands without a carrier.
  const std::vector<Case> cases = {
      {"Items shipped via USPS on 2026-02-20 with tracking number " + usps,
       NoteTracking{"9400100000000000000000", "USPS"}},
      {"Tracking #: ab12345678 (DHL Express)", NoteTracking{"AB12345678", "DHL"}},
      {"Tracking #: ab-1234-5678", std::nullopt},  // the number stops at the hyphen
      {"Fed Ex tracking is 7712 3456 7890", NoteTracking{"771234567890", "FedEx"}},
      {R"(Shipped. <a href="https://www.ups.com/track?x=1">tracking 1Z999AA10123456784</a>)",
       NoteTracking{"1Z999AA10123456784", "UPS"}},
      // A word inside a longer word is no carrier, and the number's shape wins
      // over a word naming another carrier.
      {"Ready for pickups. Tracking number: " + usps, NoteTracking{"9400100000000000000000", "USPS"}},
      {"Sent by UPS, tracking number " + usps, NoteTracking{"9400100000000000000000", "USPS"}},
      {"Tracking code ZZ12345678", NoteTracking{"ZZ12345678", std::nullopt}},
      {"See tracking information below. Tracking number: " + usps, std::nullopt},
      {"tracking: AB12345", std::nullopt},     // seven characters
      {"tracking: ABCDEFGHIJ", std::nullopt},  // no digit
      {"Track 1Z999AA10123456784", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(woo::_find_tracking(c.note), c.want) << c.note.value_or("(none)");
}

TEST(NoteReading, ShipDatesAreEpochSecondsOrRealDays) {
  // Digits count as seconds since 1970 whether they come as text or as a number: 86400 is one full
  // day, so 1970-01-02. 253402300799 is the last second of the year 9999, and one more would need
  // a five-digit year. Twenty nines don't fit a 64-bit integer and must give no date rather than
  // an overflowed one.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
      {Json("86400"), "1970-01-02"},
      {Json(86400), "1970-01-02"},
      {Json(" 2026-02-20T10:11:12 "), "2026-02-20"},
      {Json("2026-02-30"), std::nullopt},  // not a real day
      {Json("2026/02/20"), std::nullopt},
      {Json(""), std::nullopt},
      {Json(), std::nullopt},
      {Json(std::string(20, '9')), std::nullopt},
      {Json("253402300799"), "9999-12-31"},
      {Json("253402300800"), std::nullopt},
      {Json(-5), std::nullopt},
      {Json::array(), std::nullopt},
  };
  // dump() keeps the quotes, so a failure tells the text "86400" from the number 86400.
  for (const auto& [v, want] : cases) EXPECT_EQ(woo::_ts_date(v), want) << v.dump();
}

class StoreTracking : public kr::testing::PushDb {
 protected:
  // `work` is the caller's, so its miss count and skip flag carry over from one read to the next.
  std::optional<FoundTracking> read(const std::string& order, woo::TrackWork& work) {
    return woo::store_tracking(settings_of(), Json::parse(order), work);
  }
  // Starts from a new TrackWork, so a miss in an earlier read has no bearing on this one.
  std::optional<FoundTracking> read(const std::string& order) {
    woo::TrackWork work;
    return read(order, work);
  }
  // In the order the store got them, since the start of the test; an exact comparison therefore
  // has to come before further reads.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : shop.requests()) out.push_back(r.path);
    return out;
  }
};

TEST_F(StoreTracking, TheLastPluginEntryDecidesAndItsItemsAreReadFromTheLast) {
  // The aftership entry is the last one under a plugin's key, so the UPS number before it loses,
  // and "other" is no plugin's key. Its items are tried from the end: " - " holds no number, so
  // the 9400 item is taken and the FedEx one isn't reached. The empty formatted name gives way to
  // "usps", and 1771588800 is noon UTC on 2026-02-20.
  const std::string order = R"({"id": 5, "meta_data": [
    {"key": "_wc_shipment_tracking_items", "value": [{"tracking_number": "1Z999AA10123456784"}]},
    {"key": "other", "value": [{"tracking_number": "NOPE12345"}]},
    {"key": "_aftership_tracking_items", "value": [
      {"tracking_number": "7712 3456 7890", "tracking_provider": "fedex"},
      {"tracking_number": "9400 1000 0000 0000 0000 00", "formatted_tracking_provider": "", "tracking_provider": "usps",
       "date_shipped": "1771588800"},
      {"tracking_number": " - "}]}]})";
  EXPECT_EQ(read(order), (FoundTracking{"9400100000000000000000", "USPS", "2026-02-20"}));
  EXPECT_TRUE(shop.requests().empty()) << "an entry with a number costs no request";

  // A blank provider counts as none, so the 1Z shape names the carrier.
  EXPECT_EQ(read(R"({"id": 5, "meta_data": [{"key": "_wc_shipment_tracking_items",
      "value": [{"tracking_number": "1Z999AA10123456784", "tracking_provider": " "}]}]})"),
            (FoundTracking{"1Z999AA10123456784", "UPS", std::nullopt}));
  // A carrier name typed by hand is trimmed and otherwise kept as written.
  EXPECT_EQ(read(R"({"id": 5, "meta_data": [{"key": "_wc_shipment_tracking_items",
      "value": [{"tracking_number": "AB12345678", "custom_tracking_provider": " Canada Post "}]}]})"),
            (FoundTracking{"AB12345678", "Canada Post", std::nullopt}));
}

TEST_F(StoreTracking, WithoutAnEntryThePluginRouteIsAskedThenTheNotesNewestFirst) {
  // The expected answer is BBBB22222222 of the 20th. It beats CCCC33333333 of the same minute by
  // being listed first, and the older AAAA11111111 and the undated DDDD44444444 by its date. The
  // note of the 25th isn't taken although it is the newest.
  shop.add_order(5, "completed", R"({"notes": [
    {"note": "Tracking number: AAAA11111111", "date_created": "2026-02-18T09:00:00"},
    {"note": "Your order has shipped. Tracking number: 1Z999AA10123456784.", "date_created": "2026-02-25T09:00:00"},
    {"note": "tracking: BBBB22222222", "date_created": "2026-02-20T09:00:00"},
    {"note": "tracking: CCCC33333333", "date_created": "2026-02-20T09:00:00"},
    {"note": "no date, tracking: DDDD44444444"}]})");
  woo::TrackWork work;
  // An entry with an empty list counts as no entry, so the read goes on to ask the store.
  const std::string empty_entry = R"({"id": 5, "meta_data": [{"key": "_aftership_tracking_items", "value": []}]})";
  EXPECT_EQ(read(empty_entry, work), (FoundTracking{"BBBB22222222", std::nullopt, "2026-02-20"}));
  // The store has no trackings for the order yet, so the plugin route fails to answer and is
  // counted once; the notes request adds nothing to the count.
  EXPECT_EQ(work.api_misses, 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/wp-json/wc-shipment-tracking/v3/orders/5/shipment-trackings",
                                               "/wp-json/wc/v3/orders/5/notes"}));

  // From here on the route answers, and its number and date win over the notes. The count stays at
  // 1: an answer neither adds to it nor clears it.
  shop.trackings(5, R"([{"tracking_number": "7712 3456 7890", "tracking_provider": "FedEx",
                         "date_shipped": "2026-02-19"}])");
  EXPECT_EQ(read(empty_entry, work), (FoundTracking{"771234567890", "FedEx", "2026-02-19"}));
  EXPECT_EQ(work.api_misses, 1);

  // The route would still answer with 771234567890, so getting the note's number shows that the
  // flag alone keeps it from being asked.
  work.skip_track_api = true;
  // The store's list of requests keeps growing through the test, so only the difference counts:
  // one request, for the notes.
  const size_t before = shop.requests().size();
  EXPECT_EQ(read(R"({"id": 5})", work)->number, "BBBB22222222");
  EXPECT_EQ(shop.requests().size(), before + 1) << "the route left out";
}

TEST_F(StoreTracking, ANoteDayThatIsNotARealDayGivesNoDay) {
  // The number is still good, so it is kept and just the day is dropped; February 31 must not roll
  // over into March.
  shop.add_order(5, "completed",
                 R"({"notes": [{"note": "tracking: BBBB22222222", "date_created": "2026-02-31T09:00"}]})");
  EXPECT_EQ(read(R"({"id": 5})"), (FoundTracking{"BBBB22222222", std::nullopt, std::nullopt}));
}

TEST_F(StoreTracking, NotFoundMeansNothingAndOtherFailuresReachTheCaller) {
  EXPECT_EQ(read(R"({"id": 77})"), std::nullopt) << "route and notes both not found";
  // With the order in place the notes would be found, so the error comes from the 500 alone. The
  // plugin route still has no trackings, and that miss by itself throws nothing.
  shop.add_order(5, "completed");
  shop.fail("GET", "notes", 500, 1);
  EXPECT_THROW(read(R"({"id": 5})"), kr::stores::WooError);
  // The order's "number" is not taken in place of the missing id.
  EXPECT_THROW(read(R"({"number": "5"})"), kr::Error) << "no id to ask with";
  // Comes last, since nothing can be read from the store afterwards. No answer at all has its own
  // error type, apart from an answer with a failing status.
  shop.stop();
  EXPECT_THROW(read(R"({"id": 5})"), kr::stores::WooUnreachable);
}

}  // namespace
