// What EZFormz's statuses mean, the kinds a title suggests, form ids and
// option keys, and the kind kept per form with the confirmations it drops.
#include "exchange/ezforms/vocab.h"

#include <gtest/gtest.h>

#include "exchange/ezforms/ezforms.h"
#include "support/fixture.h"

namespace {

using kr::Value;
namespace ez = kr::ezforms;

// All three readers trim and lower-case the raw status, but nothing more. "On_Hold" is known and
// open, while "on hold" with a space matches no status, so it is unknown and falls back to "sent".
// Both still give the same note, because the note turns underscores into spaces.
TEST(EzStatus, StateKnownAndNoteTakeTheStatusTrimmedAndLowerCasedOnly) {
  struct Case {
    Value status;
    const char* state;
    bool known;
    // Empty for the known sent statuses and for values that hold nothing: "", null, false and 0. A
    // value such as 7 or a map is written into the note as text instead.
    const char* note;
  };
  // Every unknown status has the state "sent", refund_requested included, so a caller must ask
  // known_status to tell a real shipment from a fallback.
  const std::vector<Case> cases = {
      {" Shipped ", "sent", true, ""},
      {"On_Hold", "open", true, "EZFormz still had it as on hold."},
      {"on hold", "sent", false, "EZFormz still had it as on hold."},
      {" Packing ", "open", true, "EZFormz still had it as packing."},
      {"pending", "open", true, "EZFormz still had it as pending."},
      {"canceled", "cancelled", true, "EZFormz still had it as canceled."},
      {"CANCELLED", "cancelled", true, "EZFormz still had it as cancelled."},
      {"return_received", "returned", true,
       "EZFormz still had it as return received: record the refund here if money went back."},
      {"return_refunded", "returned", true,
       "EZFormz still had it as return refunded: record the refund here if money went back."},
      {"refund_requested", "sent", false, "EZFormz still had it as refund requested."},
      {"delivered", "sent", true, ""},
      {"completed", "sent", true, ""},
      {"", "sent", false, ""},
      {Value(), "sent", false, ""},
      {Value(false), "sent", false, ""},
      {Value(0), "sent", false, ""},
      {Value(7), "sent", false, "EZFormz still had it as 7."},
      {Value(kr::Map{{"a", 1}}), "sent", false, "EZFormz still had it as {'a': 1}."},
  };
  for (const auto& c : cases) {
    // Printing the status names the failing row, since a failed EXPECT lets the loop go on.
    EXPECT_EQ(ez::state(c.status), c.state) << c.status.repr();
    EXPECT_EQ(ez::known_status(c.status), c.known) << c.status.repr();
    EXPECT_EQ(ez::_status_note(c.status), c.note) << c.status.repr();
  }
}

// Payment can't be worked out from the state: "delivered" has the state "sent" in the table above,
// yet it is in neither paid set. "confirmed" counts as paid without being in SENT_PAID.
TEST(EzStatus, PaidSetsDifferFromTheStateSets) {
  EXPECT_FALSE(ez::in_set(ez::PAID_STATUSES, "delivered"));
  EXPECT_FALSE(ez::in_set(ez::SENT_PAID, "delivered"));
  EXPECT_FALSE(ez::in_set(ez::PAID_STATUSES, "on_hold"));
  EXPECT_TRUE(ez::in_set(ez::PAID_STATUSES, "confirmed"));
  EXPECT_FALSE(ez::in_set(ez::SENT_PAID, "confirmed"));
}

// One submission is changed step by step. At the last check progress is still "sent", so
// unknown_live alone puts the order in the opening.
TEST(EzStatus, AnOrderIsInTheOpeningWhenOpenOrTakenUnknown) {
  kr::forms::Submission s;
  EXPECT_FALSE(ez::_in_opening(s));
  s.progress = "open";
  EXPECT_TRUE(ez::_in_opening(s));
  s.progress = "sent";
  EXPECT_FALSE(ez::_in_opening(s));
  s.unknown_live = true;
  EXPECT_TRUE(ez::_in_opening(s));
}

// "Pre-order flash" matches both kinds and must come out as "presale", so the presale words have
// to be tried first.
TEST(EzKinds, TitlesSuggestPresaleBeforeBatch) {
  // Words match whole, so "Presales", "gbs" and "Flashy" stay on the shelf. "pre" takes at most
  // one separator before "order", so two spaces fail, while "group" and "buy" may have a run of
  // blanks and a hyphen between them. The control character \x1F counts as a separator too.
  const std::vector<std::pair<Value, const char*>> cases = {
      {"Group Buy #3", "presale"},
      {"group-buy", "presale"},
      {"GROUPBUY", "presale"},
      {"group \t- buy", "presale"},
      {"GB 2", "presale"},
      {"Pre-sale", "presale"},
      {"preorder", "presale"},
      {"pre order", "presale"},
      {"pre\x1Forder", "presale"},
      {"pre  order", "shelf"},
      {"Presales", "shelf"},
      {"gbs", "shelf"},
      {"Pre-order flash", "presale"},
      {"Flash deal", "batch"},
      {"Leftovers", "batch"},
      {"Batches", "batch"},
      {"Warehouse clearance", "batch"},
      {"Flashy", "shelf"},
      {Value(), "shelf"},
      {Value(0), "shelf"},
      {Value(42), "shelf"},
  };
  for (const auto& [title, kind] : cases) EXPECT_EQ(ez::guess_kind(title), kind) << title.repr();
  // ASSERT ends the test on a wrong size, so the indexing below can't read past the end.
  ASSERT_EQ(ez::KINDS.size(), 3u);
  EXPECT_EQ(ez::KINDS[0].first, "shelf");
  EXPECT_EQ(ez::KINDS[2].second, "A pre-sale or group buy (not here yet)");
}

// The "ez:" prefix comes off once, in lower case only and only at the very start: "ez:ez:abc"
// keeps its second prefix and " ez:abc" keeps its space. Null gives an empty id.
TEST(EzKinds, BareIdsAndOptionKeys) {
  const std::vector<std::pair<Value, const char*>> cases = {
      {"ez:abc", "abc"}, {"abc", "abc"}, {"EZ:abc", "EZ:abc"}, {"ez:ez:abc", "ez:abc"},
      {"ez:", ""},       {Value(), ""},  {Value(42), "42"},    {" ez:abc", " ez:abc"},
  };
  for (const auto& [id, bare] : cases) EXPECT_EQ(ez::bare_id(id), bare) << id.repr();
  // A number and a text both become plain text behind the prefix.
  EXPECT_EQ(ez::option_key(Value(123)), "ez-option:123");
  EXPECT_EQ(ez::option_key(Value("45")), "ez-option:45");
}

class EzRememberKind : public kr::testing::FreshDb {
 protected:
  // Every gate set and the three Compares saved.
  void gated() {
    // Only the three _ok entries are confirmations. "key" has to survive a reset, which the test
    // below checks.
    meta("ezformz_settings", R"({"key": "k", "stock_ok": "x", "prices_ok": "x", "coupons_ok": "x"})");
    for (const char* c : {"ezformz_stock_compare", "ezformz_price_compare", "ezformz_coupon_compare"})
      meta(c, "{\"rows\": []}");
  }
  bool gates_kept() {
    // The LIKE pattern counts the three Compare rows and passes over ezformz_settings. Of the _ok
    // entries only stock_ok is looked at.
    return one("SELECT count(*) FROM meta WHERE k LIKE 'ezformz_%_compare'").as_int() == 3 &&
           kr::text::contains(one("SELECT v FROM meta WHERE k = 'ezformz_settings'").str(), "stock_ok");
  }
  std::string row(const char* id) {
    // In SQL a NULL in any joined column makes the whole text NULL, so a missing seen_at would
    // lose the other columns too.
    return one("SELECT title || '|' || kind || '|' || watched || '|' || seen_at FROM ezformz_forms WHERE form_id = ?",
               {Value(id)})
        .text_or_empty();
  }
};

TEST_F(EzRememberKind, StoresTheKindAndDropsTheGatesOnlyWhenAStoredKindChanges) {
  // The clock is pinned because seen_at is compared to the second.
  kr::clock::Pin pin(kr::clock::from_local({{2026, 3, 1}, 9, 0, 0}));
  EXPECT_TRUE(ez::form_kinds(*conn).empty());
  gated();
  for (const Value& kind : {Value("later"), Value("")}) {
    // A kind that is unknown or empty is refused with false before any row is written.
    EXPECT_FALSE(ez::remember_kind(*conn, "ez:abc", "Spring", kind.str()));
    EXPECT_EQ(one("SELECT count(*) FROM ezformz_forms").as_int(), 0);
  }
  // A new form: watched, nothing dropped.
  EXPECT_TRUE(ez::remember_kind(*conn, "ez:abc", "Spring", "shelf"));
  // The form is stored under its bare id, so "ez:abc" here and "abc" below reach the same row.
  EXPECT_EQ(row("abc"), "Spring|shelf|1|2026-03-01T09:00:00");
  EXPECT_TRUE(gates_kept());
  // The same kind again: title and seen_at only.
  kr::clock::Pin later(kr::clock::from_local({{2026, 3, 2}, 10, 0, 0}));
  EXPECT_TRUE(ez::remember_kind(*conn, "abc", "Spring sale", "shelf"));
  EXPECT_EQ(row("abc"), "Spring sale|shelf|1|2026-03-02T10:00:00");
  EXPECT_TRUE(gates_kept());
  // A form left out of the checks changes kind: it stays left out, and the
  // confirmations go once.
  conn->execute("UPDATE ezformz_forms SET watched = 0");
  EXPECT_TRUE(ez::remember_kind(*conn, "ez:abc", "Spring sale", "batch"));
  // Changing the kind leaves watched at 0, so a form that was left out isn't brought back into the
  // checks.
  EXPECT_EQ(row("abc"), "Spring sale|batch|0|2026-03-02T10:00:00");
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE k LIKE 'ezformz_%_compare'").as_int(), 0);
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'ezformz_settings'").str(), R"({"key": "k"})");
  // A row the connection made without a kind takes one without a reset.
  gated();
  // The confirmations were dropped by the change above, so they are saved again first. Otherwise
  // gates_kept would fail whatever this step did.
  conn->execute("INSERT INTO ezformz_forms (form_id, title, kind, watched) VALUES ('nok', 'T', '', 1)");
  EXPECT_TRUE(ez::remember_kind(*conn, "nok", "T", "presale"));
  EXPECT_TRUE(gates_kept());
  const auto kinds = ez::form_kinds(*conn);
  EXPECT_EQ(kinds.at("abc"), "batch");
  EXPECT_EQ(kinds.at("nok"), "presale");
}

}  // namespace
