// Custom COA records, the states of their order lines and the matching of
// a file to the lines still waiting, on a real database.
#include "custom_coa/records.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "custom_coa/custom_coa.h"
#include "custom_coa/for_customer.h"
#include "custom_coa/for_order.h"
#include "custom_coa/match.h"
#include "custom_coa/sent.h"
#include "custom_coa/states.h"
#include "support/fixture.h"

namespace kr::custom_coa {
namespace {

namespace t = kr::testing;

// Ann's order O-1 (line 11 with a custom COA, line 12 without, line 13 with
// one), Bo's O-2 with one custom line 21, and O-3 without a customer.
class CustomCoa : public t::FreshDb {
 protected:
  // Customers go in before orders and orders before lines, since each row names one added earlier.
  // The commit at the end stores the rows before a test body starts.
  void SetUp() override {
    FreshDb::SetUp();
    add("customers", {{"customer_id", "C1"}, {"name", "Ann Acme"}});
    add("customers", {{"customer_id", "C2"}, {"name", "Bo"}});
    add("orders", {{"order_id", "O-1"}, {"order_date", "2026-05-01"}, {"customer_id", "C1"}, {"status", "Pending"}});
    add("orders", {{"order_id", "O-2"}, {"order_date", "2026-05-02"}, {"customer_id", "C2"}, {"status", "Pending"}});
    add("orders", {{"order_id", "O-3"}, {"order_date", "2026-05-03"}, {"status", "Pending"}});
    line(11, "O-1", 1, 1);
    line(12, "O-1", 2, 0);
    line(13, "O-1", 3, 1);
    line(21, "O-2", 1, 1);
    line(31, "O-3", 1, 1);
    conn->commit();
  }
  void line(int64_t id, const char* order, int seq, int custom) {
    add("order_lines",
        {{"id", id}, {"order_id", order}, {"seq", seq}, {"sku", "X"}, {"quantity", 1}, {"custom_coa", custom}});
  }
  // Writes the row straight into the table and returns its id, without the checks of resolve, so a
  // test can set up a combination such as a file on a line without a custom COA. The upload time
  // is the same for each file, which leaves the id to decide the order of the newest.
  int64_t file(const char* customer, Value order, Value line, const char* stored = "C1/abc-f.pdf",
               Value sent_at = Value()) {
    return add("custom_coa_files", {{"customer_id", customer},
                                    {"order_id", order},
                                    {"order_line_id", line},
                                    {"filename", "f.pdf"},
                                    {"stored_name", stored},
                                    {"uploaded_at", "2026-05-05T10:00:00"},
                                    {"sent_at", sent_at}});
  }
  // Gives the refusal's words, or "(no error)" when the link resolves, so a missing refusal shows
  // up as a plain text difference. Exceptions other than LinkError pass through and fail the test.
  std::string failure(const Value& l, const Value& o, const Value& c) {
    try {
      resolve(*conn, l, o, c);
    } catch (const LinkError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(CustomCoa, ResolveTakesTheFirstRuleThatAppliesAndWordsEachRefusal) {
  Link l = resolve(*conn, Value(int64_t{21}), Value("O-1"), Value("C1"));
  EXPECT_EQ(l.line_id, Value(int64_t{21}));
  EXPECT_EQ(l.order_id.str(), "O-2") << "the line's own order and customer";
  EXPECT_EQ(l.customer_id.str(), "C2");
  // The look-up ignores case as well as blanks around the id.
  l = resolve(*conn, Value(), Value("  o-2 "), Value("C1"));
  EXPECT_EQ(l.order_id.str(), "O-2") << "trimmed for the look-up, the stored id returned";
  EXPECT_EQ(l.line_id, Value(int64_t{21})) << "its one line still without a file";
  l = resolve(*conn, Value(), Value("O-1"));
  EXPECT_TRUE(l.line_id.is_none()) << "two such lines: the order alone";
  file("C1", Value("O-1"), Value(int64_t{11}));
  EXPECT_EQ(resolve(*conn, Value(), Value("O-1")).line_id, Value(int64_t{13}));
  // Empty text counts as not given, just like null, and the choice falls through to the customer.
  l = resolve(*conn, Value(""), Value(""), Value(" C1 "));
  EXPECT_TRUE(l.order_id.is_none());
  EXPECT_EQ(l.customer_id.str(), "C1");

  struct Case {
    Value line, order, customer;
    std::string message;
  };
  // A failed look-up quotes the typed text with its blanks, hence the double space before O-9.
  // Once an order is found, the message uses its stored id, so "o-3" is reported as O-3. A lone
  // blank counts as nothing given.
  for (const Case& k : std::vector<Case>{
           {Value(int64_t{99}), Value(), Value(), "That order line doesn't exist any more."},
           {Value(int64_t{31}), Value(), Value(), "Order O-3 has no customer: pick its customer first."},
           {Value(), Value(" O-9 "), Value(), "There's no order  O-9 ."},
           {Value(), Value("o-3"), Value(), "Order O-3 has no customer: pick its customer first."},
           {Value(), Value(), Value(" C9"), "There's no customer  C9."},
           {Value(), Value(" "), Value(), "Pick the order (or the customer) this custom COA belongs to."}})
    EXPECT_EQ(failure(k.line, k.order, k.customer), k.message);
}

TEST_F(CustomCoa, RecordsJoinTheirLinksAndAnOrderKeepsOnlyItsPresentCustomersFiles) {
  conn->execute("UPDATE order_lines SET coa_client = 'Acme Research', coa_batch = 'B-2401' WHERE id = 11");
  const int64_t ann = file("C1", Value("O-1"), Value(int64_t{11}));
  const int64_t loose = file("C1", Value(), Value(), "C1/def-g.pdf");
  auto rec = get(*conn, ann);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->get("customer_name").str(), "Ann Acme");
  EXPECT_EQ(rec->get("coa_client").str(), "Acme Research");
  EXPECT_EQ(rec->get("order_date").str(), "2026-05-01");
  EXPECT_EQ(rec->get("order_status").str(), "Pending");
  EXPECT_FALSE(get(*conn, 999));
  EXPECT_EQ(files_where(*conn, Where::not_linked).size(), 1u);
  EXPECT_EQ(files_where(*conn, Where::all).front().get("id").as_int(), loose) << "newest first (ties: higher id)";

  // The order moves to Bo: Ann's file no longer travels with it, and its
  // line waits again (and is late again, as its date says).
  EXPECT_EQ(for_order(*conn, Value("O-1")).size(), 1u);
  EXPECT_EQ(line_status(*conn, Value("O-1")).get("11").str(), "on file");
  // Changes the order alone; the file's record still names C1. That is why for_order drops the
  // file while for_customer still finds both of Ann's.
  conn->execute("UPDATE orders SET customer_id = 'C2' WHERE order_id = 'O-1'");
  EXPECT_TRUE(for_order(*conn, Value("O-1")).empty());
  EXPECT_EQ(for_customer(*conn, Value("C1")).size(), 2u);
  EXPECT_EQ(line_status(*conn, Value("O-1")).get("11").str(), "waiting");
  // June 1 is 31 days after the order's date, past the 28 days of waiting. The pin lasts to the
  // end of the test.
  clock::Pin pin(t::local_noon(2026, 6, 1));
  bool listed = false;
  for (const auto& r : waiting_lines(*conn, WAIT_DAYS)) listed |= r["line_id"].as_int() == 11;
  EXPECT_TRUE(listed);
  // Once its file no longer counts, the line's own mark decides its state again.
  set_handled(*conn, {11}, true);
  EXPECT_EQ(line_status(*conn, Value("O-1")).get("11").str(), "handled");
  EXPECT_EQ(handled_lines(*conn).size(), 1u);
}

TEST_F(CustomCoa, LineStateSentOverOnFileOverTheLinesOwnMark) {
  set_handled(*conn, {11, 12, 13}, true);
  Map s = line_status(*conn, Value("O-1"));
  EXPECT_EQ(s.size(), 2u) << "only lines bought with a custom COA";
  EXPECT_EQ(s.get("11").str(), "handled");
  EXPECT_FALSE(s.contains("12"));
  file("C1", Value("O-1"), Value(int64_t{11}), "C1/a.pdf", Value("2026-05-09T09:00:00"));
  file("C1", Value("O-1"), Value(int64_t{11}), "C1/b.pdf");
  file("C1", Value("O-1"), Value(int64_t{13}), "C1/c.pdf");
  file("C1", Value("O-1"), Value(), "C1/d.pdf", Value("2026-05-09T09:00:00"));
  file("C1", Value("O-1"), Value(int64_t{12}), "C1/e.pdf", Value("2026-05-09T09:00:00"));
  s = line_status(*conn, Value("O-1"));
  EXPECT_EQ(s.get("11").str(), "sent");
  EXPECT_EQ(s.get("13").str(), "on file") << "handled, then a file: on file";
  EXPECT_FALSE(s.contains("12"));
  EXPECT_TRUE(handled_lines(*conn).empty()) << "a line with a file leaves the handled list";
}

TEST_F(CustomCoa, MarksStoreWhoAndWhenAndTheLateRuleCountsWholeDays) {
  set_handled(*conn, {12}, true);
  EXPECT_TRUE(one("SELECT coa_handled_at FROM order_lines WHERE id = 12").is_none()) << "not a custom COA line";
  // Without a name the mark is stored as "marked by hand"; a given name is stored as it is. Taking
  // the mark off clears both the time and the name.
  set_handled(*conn, {11}, true);
  set_handled(*conn, {13}, true, std::string("Dee"));
  EXPECT_EQ(one("SELECT coa_handled_by FROM order_lines WHERE id = 11").str(), "marked by hand");
  EXPECT_EQ(one("SELECT coa_handled_by FROM order_lines WHERE id = 13").str(), "Dee");
  set_handled(*conn, {13}, false);
  EXPECT_TRUE(one("SELECT coa_handled_at FROM order_lines WHERE id = 13").is_none());
  EXPECT_TRUE(one("SELECT coa_handled_by FROM order_lines WHERE id = 13").is_none());

  const int64_t f = file("C1", Value("O-1"), Value(int64_t{13}));
  // Forty addresses of 19 characters with 39 separators of two make 838 characters, which are cut
  // to 300. The first 40 characters hold exactly two addresses and the separator between them.
  mark_sent(*conn, {f}, std::vector<std::string>(40, "someone@example.com"));
  const std::string to = one("SELECT sent_to FROM custom_coa_files WHERE id = ?", {Value(f)}).str();
  EXPECT_EQ(to.size(), 300u);
  EXPECT_EQ(to.substr(0, 40), "someone@example.com, someone@example.com");
  // Unsetting clears the recipients but keeps the file, so its line drops back to "on file", not
  // to "waiting".
  set_sent(*conn, f, false);
  EXPECT_TRUE(one("SELECT sent_to FROM custom_coa_files WHERE id = ?", {Value(f)}).is_none());
  EXPECT_EQ(line_status(*conn, Value("O-1")).get("13").str(), "on file");
  set_sent(*conn, f, true);
  EXPECT_EQ(one("SELECT sent_to FROM custom_coa_files WHERE id = ?", {Value(f)}).str(), "marked complete");
  set_sent(*conn, f, true, std::string("Dee"));
  EXPECT_EQ(one("SELECT sent_to FROM custom_coa_files WHERE id = ?", {Value(f)}).str(), "marked complete by Dee");

  // O-2 (May 2) waits; late from 28 days on. O-1's lines are handled or on
  // file; O-3 has no customer but still waits; an undated order never late.
  add("orders", {{"order_id", "O-4"}, {"customer_id", "C2"}, {"status", "Pending"}});
  line(41, "O-4", 1, 1);
  add("orders", {{"order_id", "O-5"}, {"order_date", "2026-04-01"}, {"customer_id", "C2"}, {"status", "Cancelled"}});
  line(51, "O-5", 1, 1);
  // Without a number of days the waiting lines are listed whatever their age. With one, the
  // order's date must lie at least that many days back, which an undated order can't meet.
  auto ids = [&](std::optional<int> days) {
    std::vector<int64_t> out;
    for (const auto& r : waiting_lines(*conn, days)) out.push_back(r["line_id"].as_int());
    return out;
  };
  using V = std::vector<int64_t>;
  EXPECT_EQ(ids(std::nullopt), (V{41, 21, 31})) << "undated first, then by date";
  {
    clock::Pin pin(t::local_noon(2026, 5, 30));  // 28 days after May 2
    EXPECT_EQ(ids(WAIT_DAYS), (V{21}));
  }
  {
    clock::Pin pin(t::local_noon(2026, 5, 29));  // 27 days
    EXPECT_EQ(ids(WAIT_DAYS), V{});
    EXPECT_EQ(ids(0), (V{21, 31}));
  }
}

TEST_F(CustomCoa, RelinkMovesTheRecordAndRemoveHandsBackTheLastName) {
  const int64_t a = file("C1", Value(), Value(), "C1/same.pdf");
  const int64_t b = file("C1", Value(), Value(), "C1/same.pdf");
  // Given just the order, the record also takes on O-2's customer and its one line without a file.
  // The stored name keeps its C1/ prefix, so that prefix doesn't tell whose file it is now.
  relink(*conn, a, Value(), Value("O-2"));
  auto rec = get(*conn, a);
  EXPECT_EQ(rec->get("order_id").str(), "O-2");
  EXPECT_EQ(rec->get("customer_id").str(), "C2");
  EXPECT_EQ(rec->get("order_line_id"), Value(int64_t{21}));
  EXPECT_EQ(rec->get("stored_name").str(), "C1/same.pdf") << "the stored file stays";
  relink(*conn, 999, Value(), Value("O-2"));  // nothing to move, nothing said
  // An unknown order is refused with an error, unlike the unknown record above, which is passed
  // over silently.
  EXPECT_THROW(relink(*conn, a, Value(), Value("O-9")), LinkError);
  // No name comes back for an unknown record or while another record shares the file. Record a
  // therefore has to go first here, and b, the last to name the file, returns it.
  EXPECT_EQ(remove(*conn, 999), std::nullopt);
  EXPECT_EQ(remove(*conn, a), std::nullopt) << "another record still names the file";
  EXPECT_EQ(remove(*conn, b), std::optional<std::string>("C1/same.pdf"));
}

TEST(CustomCoaWords, RunsOfThreeAsciiLettersOrDigitsAfterLowerCasing) {
  using S = std::set<std::string>;
  // Runs shorter than three are dropped, which leaves nothing of "B7" or of the "zo" and "ng"
  // around the accented letter. An underscore separates as well, so ORD_0042 gives two words where
  // ORD0042 gives one.
  EXPECT_EQ(_words("Acme Research COA 2401.pdf"), (S{"acme", "research", "coa", "2401", "pdf"}));
  EXPECT_EQ(_words("B7"), S{});
  EXPECT_EQ(_words("Zo\u00eb Ng"), S{}) << "the accented letter separates";
  EXPECT_EQ(_words("ORD0042 ORD_0042"), (S{"ord0042", "ord", "0042"}));
  // Lower-casing must come before the split: the Kelvin sign isn't ASCII, but its lower-case form
  // is, and in the other order "ey" would be left and dropped as too short.
  EXPECT_EQ(_words("\u212aEY"), (S{"key"})) << "the Kelvin sign lower-cases to k";
  EXPECT_EQ(_words(""), S{});
}

TEST_F(CustomCoa, SuggestScoresTheWorkedExampleAndOrdersTiesByOrderDate) {
  // The customer shares one of its words with the file: +2 in part.
  conn->execute("UPDATE customers SET name = 'Acme Divo LLC' WHERE customer_id = 'C1'");
  // O-1 has no run of three letters or digits and could not match by its id; ORD-0042 gives "ord"
  // and "0042". The lines hold the order id as text, so they are renamed along with the order.
  conn->execute("UPDATE orders SET order_id = 'ORD-0042' WHERE order_id = 'O-1'");
  conn->execute("UPDATE order_lines SET order_id = 'ORD-0042' WHERE order_id = 'O-1'");
  conn->execute("UPDATE order_lines SET coa_client = 'Acme Research', coa_batch = 'B-2401' WHERE id = 11");
  conn->execute("UPDATE order_lines SET coa_client = 'Other', coa_batch = 'B7' WHERE id = 13");
  auto hits = suggest(*conn, "Acme Research COA 2401.pdf");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].score, 16);
  EXPECT_EQ(hits[0].line["line_id"].as_int(), 11);
  EXPECT_EQ(hits[1].score, 2) << "the other line of the order: its customer's name in part";
  // "ord0042" is a single word and equals neither "ord" nor "0042", so no line scores, and lines
  // without a score aren't returned. With the underscore both words of the order id match.
  EXPECT_EQ(suggest(*conn, "ORD0042.pdf").size(), 0u);
  EXPECT_EQ(suggest(*conn, "ORD_0042.pdf").front().score, 8);
  EXPECT_EQ(suggest(*conn, "whatever.pdf", "research on page two").front().score, 3) << "the file's text counts";

  // Seven lines of one client: the five best, ties by order date, undated first.
  conn->execute("UPDATE order_lines SET coa_client = 'Tie Client' WHERE id IN (13, 21, 31)");
  add("orders", {{"order_id", "O-4"}, {"customer_id", "C2"}, {"status", "Pending"}});
  add("orders", {{"order_id", "O-0"}, {"order_date", "2026-01-01"}, {"customer_id", "C2"}, {"status", "Pending"}});
  line(41, "O-4", 1, 1);
  line(42, "O-0", 1, 1);
  line(43, "O-0", 2, 1);
  line(44, "O-0", 3, 1);
  conn->execute("UPDATE order_lines SET coa_client = 'Tie Client' WHERE id IN (41, 42, 43, 44)");
  hits = suggest(*conn, "tie client.pdf");
  std::vector<int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.line["line_id"].as_int());
  EXPECT_EQ(ids, (std::vector<int64_t>{41, 42, 43, 44, 13}));
  EXPECT_EQ(suggest(*conn, "tie client.pdf", "", 2).size(), 2u);
  // The client names still match, but without the custom COA mark a line isn't a candidate at all.
  conn->execute("UPDATE order_lines SET custom_coa = 0");
  EXPECT_TRUE(suggest(*conn, "tie client.pdf").empty());
}

}  // namespace
}  // namespace kr::custom_coa
