// The packing slip template against a real database file: what is stored,
// how odd stored rows read, what a form gives, and the placeholders.
#include "slips/slips.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fixture.h"

namespace kr::slips {
namespace {

using Form = std::map<std::string, std::string>;

// The map is captured by value, so the returned function outlives a temporary passed in by the
// caller. A missing field gives nullopt and a field sent empty gives "", which from_form treats
// differently: an absent message takes its default, while an empty footer stays empty.
FormField fields(const Form& f) {
  return [f](std::string_view name) -> std::optional<std::string> {
    auto it = f.find(std::string(name));
    if (it == f.end()) return std::nullopt;
    return it->second;
  };
}

// Keeps the map's own order, so comparing two results checks the order of the members as well as
// their names.
std::vector<std::string> keys(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Writes and reads the stored row directly, going round save and load, so a test can plant text
// that save would not write and see exactly what save wrote.
class SlipTemplate : public testing::FreshDb {
 protected:
  void store(const Value& v) {
    // Replacing by key keeps a single row, so a test can store one case after another.
    conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('packing_slip', ?)", {v});
    conn->commit();
  }
  Value stored() { return one("SELECT v FROM meta WHERE k = 'packing_slip'"); }
};

TEST_F(SlipTemplate, NothingSavedReadsAsTheDefaultsInOrder) {
  Map d = load(*conn);
  EXPECT_EQ(d.size(), 23u);
  EXPECT_EQ(keys(d), keys(DEFAULTS()));
  EXPECT_EQ(Value(d), Value(DEFAULTS()));
  EXPECT_EQ(d.get("ruo_text").str(), "For Research Use Only \u2014 Not for human consumption.");
  // 14 offered switches and the two that go with a text: all 16 switches.
  size_t switches = 0;
  // Adds 1 for each default that is a true or false value, so a switch added to DEFAULTS but to
  // neither list makes the sums differ.
  for (const auto& [k, v] : DEFAULTS()) switches += v.is_bool();
  EXPECT_EQ(SHOW_OPTIONS().size() + _TEXT_TOGGLES.size(), switches);
}

// Each member is judged alone, by its type and, for choices, by the exact spelling: the number 1
// is not a switch value, and "Large" is not "large". One bad member doesn't spoil its neighbours,
// as the null logo_size beside show_qr shows.
TEST_F(SlipTemplate, StoredRowsOfTheWrongShapeFallBackMemberByMember) {
  struct Case {
    const char* stored;
    const char* member;
    Value expect;
  };
  const Case cases[] = {
      {"{}", "paper", Value("letter")},
      {"not json at all", "show_prices", Value(false)},
      {"[1, 2]", "title", Value("Packing slip")},
      {"\"text\"", "logo", Value(true)},
      {"{\"paper\": \"a5\"}", "paper", Value("letter")},
      {"{\"show_prices\": 1}", "show_prices", Value(false)},
      {"{\"logo\": \"yes\"}", "logo", Value(true)},
      {"{\"title\": \"\"}", "title", Value("")},  // the empty-title rule is the form's
      {"{\"title\": true}", "title", Value("Packing slip")},
      {"{\"logo_size\": null, \"show_qr\": true}", "show_qr", Value(true)},
      {"{\"logo_size\": \"Large\"}", "logo_size", Value("medium")},
      {"{\"paper\": \"half\", \"nonsense\": 3}", "paper", Value("half")},
  };
  for (const auto& c : cases) {
    store(Value(c.stored));
    Map t = load(*conn);
    EXPECT_EQ(t.get(c.member), c.expect) << c.stored;
    // Whatever was stored, the result has the full set of keys in the default order: missing
    // members are filled in and unknown ones, such as "nonsense", are dropped.
    EXPECT_EQ(keys(t), keys(DEFAULTS())) << c.stored;
  }
}

TEST_F(SlipTemplate, SaveStoresOnlyTheDifferencesInThePythonJsonForm) {
  Map t = load(*conn);
  save(*conn, t);
  conn->commit();
  // Saving a template equal to the defaults still writes a row, holding an empty object.
  EXPECT_EQ(stored(), Value("{}"));

  t.set("show_prices", Value(true));
  t.set("logo_size", Value("large"));
  // Takes in the kinds of character that need escaping: a quote, a newline, an accented letter, a
  // control character, and one beyond U+FFFF. The last, U+1F600, is 0xF600 above 0x10000 and so
  // becomes the pair d83d and de00.
  t.set("title", Value("Caf\u00e9 \"slip\"\nline two \U0001F600 \x7f"));
  // This name isn't in the template, so save leaves it out.
  t.set("extra", Value("never stored"));
  save(*conn, t);
  conn->commit();
  // Template order, ", " and ": ", lower-case \u escapes, surrogate pairs.
  EXPECT_EQ(stored().str(),
            "{\"title\": \"Caf\\u00e9 \\\"slip\\\"\\nline two \\ud83d\\ude00 \\u007f\", \"logo_size\": \"large\", "
            "\"show_prices\": true}");
  Map back = load(*conn);
  EXPECT_EQ(back.get("title"), t.get("title"));
  EXPECT_FALSE(back.contains("extra"));

  // An unknown member already stored disappears at the next save.
  store(Value("{\"footer\": \"Bye\", \"old_option\": true}"));
  // load has already dropped old_option by the time save writes, so loading and saving is enough
  // to clear out stored members that are no longer known.
  save(*conn, load(*conn));
  EXPECT_EQ(stored(), Value("{\"footer\": \"Bye\"}"));
}

TEST_F(SlipTemplate, FormsMakeAWholeNewTemplate) {
  // from_form takes no connection, so this row can't reach its result. It is planted to show that
  // a form replaces the saved template and doesn't add to it.
  store(Value("{\"message\": \"saved\", \"show_prices\": true}"));
  // An empty form: every switch off, texts and choices at their defaults,
  // whatever was saved.
  Map empty = from_form(fields({}));
  // Browsers leave an unticked box out of a form, so a missing switch has to mean off, even where
  // its default is on. Missing texts and choices take their defaults instead.
  for (const auto& [k, v] : empty) {
    if (v.is_bool()) {
      EXPECT_FALSE(v.truthy()) << k;
    }
  }
  EXPECT_EQ(empty.get("message"), DEFAULTS().get("message"));
  EXPECT_EQ(empty.get("logo_size"), Value("medium"));
  EXPECT_EQ(empty.get("paper"), Value("letter"));
  EXPECT_EQ(keys(empty), keys(DEFAULTS()));

  // The spaces are trimmed before the text is cut to 600 characters. Cutting first would keep the
  // two leading spaces and leave only 598 of the letters.
  const std::string long_message = "  " + std::string(700, 'x') + "  ";
  Map t = from_form(fields({{"show_qr", "on"},
                            {"show_sku", "1"},
                            {"show_ruo", "1"},
                            {"title", "   "},
                            {"message", long_message},
                            {"footer", ""},
                            {"return_address", " 1 Main St\r\nTown\rX "},
                            {"ruo_text", std::string(299, 'a') + "\u00e9\u00e9"},
                            {"logo_size", "large"},
                            {"paper", "A4"}}));
  // The value "on" doesn't switch it on, while "1" does for show_sku and show_ruo.
  EXPECT_FALSE(t.get("show_qr").truthy());
  EXPECT_TRUE(t.get("show_sku").truthy());
  EXPECT_TRUE(t.get("show_ruo").truthy());
  EXPECT_FALSE(t.get("show_footer").truthy());
  // A title of spaces alone goes back to the default, while the empty footer two lines below is
  // kept as empty.
  EXPECT_EQ(t.get("title"), Value("Packing slip"));
  EXPECT_EQ(t.get("message"), Value(std::string(600, 'x')));
  EXPECT_EQ(t.get("footer"), Value(""));
  // The pair \r\n becomes one \n, a lone \r stays, and the outer spaces go.
  EXPECT_EQ(t.get("return_address"), Value("1 Main St\nTown\rX"));
  // The text is 301 characters but 303 bytes. The limit of 300 characters drops one accented
  // letter; a limit of 300 bytes would cut the first of them in half.
  EXPECT_EQ(t.get("ruo_text"), Value(std::string(299, 'a') + "\u00e9"));  // characters, not bytes
  EXPECT_EQ(t.get("logo_size"), Value("large"));
  EXPECT_EQ(t.get("paper"), Value("letter"));  // keys are lower case
}

TEST_F(SlipTemplate, ThePreviewsQueryStringReadsBackToTheSameTemplate) {
  Map t = DEFAULTS();
  t.set("show_prices", Value(true));
  t.set("message", Value("Hi {name}\nthanks"));
  t.set("paper", Value("label"));
  Form q;
  // An off switch is sent as an empty string and must read back as off. Every member goes into the
  // query, so none is left to a default and the two templates can match in full.
  for (const auto& [k, v] : t) q[k] = v.is_bool() ? (v.truthy() ? "1" : "") : v.str();
  EXPECT_EQ(Value(from_form(fields(q))), Value(t));
}

TEST(SlipLookups, LogoSizesAndPapers) {
  for (auto [key, px] : {std::pair{"small", 32}, {"medium", 48}, {"large", 72}}) {
    Map t = DEFAULTS();
    t.set("logo_size", Value(key));
    EXPECT_EQ(logo_px(t), px);
  }
  // The right-hand texts are CSS page sizes, so "a4" has to come out as "A4", and the two papers
  // without a name in CSS are given as width and height.
  for (auto [key, css] : {std::pair{"letter", "letter"}, {"a4", "A4"}, {"half", "5.5in 8.5in"}, {"label", "4in 6in"}}) {
    Map t = DEFAULTS();
    t.set("paper", Value(key));
    EXPECT_EQ(page_size(t), css);
  }
}

TEST(SlipPlaceholders, Fill) {
  // The number is there to show that a value which isn't text is written out as text: "x{n}" gives
  // "x3".
  Map values{{"first_name", Value("Ada")}, {"order", Value("ORD-7")}, {"n", Value(3)}};
  struct Case {
    Value text;
    const char* expect;
  };
  // Names match exactly: a different case or inner spaces leave the placeholder as typed. In
  // "{{order}}" only the inner pair is taken, so the outer braces remain around the value. A none
  // text fills to an empty string.
  const Case cases[] = {
      {Value("{first_name}, {First_Name}, {unknown} and { name }"), "Ada, {First_Name}, {unknown} and { name }"},
      {Value(), ""},
      {Value(""), ""},
      {Value("{{order}} x{n}"), "{ORD-7} x3"},
      {Value("{first_name}{order}"), "AdaORD-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, values), c.expect) << c.text.repr();
  // Word characters of any script are a name too.
  EXPECT_EQ(fill(Value("{pr\u00e9nom}"), Map{{"pr\u00e9nom", Value("Zo\u00e9")}}), "Zo\u00e9");
}

TEST(SlipPlaceholders, ValuesFor) {
  struct Case {
    Value customer;
    const char* customer_name;
    const char* first;
    const char* name;
  };
  // Makes a customer holding only a name; the none cases stand for an order without a customer.
  auto cust = [](const char* n) { return Value(Map{{"name", Value(n)}}); };
  // Leading titles are skipped in any case, with or without a dot, and more than one if need be,
  // so "Dr. Prof. Ada Quill" gives "Ada". If nothing is left, the first name is "there" while the
  // full name stays. The order's own customer_name, trimmed, serves when the customer has no name.
  const Case cases[] = {
      {cust("Dr. Ada Quill"), "", "Ada", "Dr. Ada Quill"},
      {cust("Mrs Quill"), "", "Quill", "Mrs Quill"},
      {cust("Prof."), "", "there", "Prof."},
      {Value(), "", "there", "there"},
      {cust("Dr. Prof. Ada Quill"), "", "Ada", "Dr. Prof. Ada Quill"},
      {cust("DR ada"), "", "ada", "DR ada"},
      {cust(""), "  Bo Lin ", "Bo", "Bo Lin"},
      {Value(), "Ms. Jo", "Jo", "Ms. Jo"},
  };
  for (const auto& c : cases) {
    Map order{{"order_id", Value("ORD-1001")}, {"customer_name", Value(c.customer_name)}};
    Map v = values_for(Value(order), c.customer, Map{});
    EXPECT_EQ(v.get("first_name").str(), c.first) << c.name;
    EXPECT_EQ(v.get("name").str(), c.name);
    // The order must match PLACEHOLDERS too, not just the set of names.
    EXPECT_EQ(keys(v), PLACEHOLDERS);
  }
  Map order{{"order_id", Value("ORD-1")}, {"customer_name", Value("")}};
  // With no company email the placeholder takes the phone number. With neither it becomes a
  // phrase, so a sentence built around {email} still reads; the other company fields just turn
  // empty.
  EXPECT_EQ(values_for(Value(order), Value(), Map{{"company_phone", Value("555")}}).get("email"), Value("555"));
  Map none = values_for(Value(order), Value(), Map{});
  EXPECT_EQ(none.get("email"), Value("get in touch with us"));
  for (const char* k : {"company", "phone", "website"}) EXPECT_EQ(none.get(k), Value("")) << k;
  Map full = values_for(Value(order), Value(),
                        Map{{"company_name", Value("Acme")},
                            {"company_email", Value("a@b.c")},
                            {"company_phone", Value("555")},
                            {"company_website", Value("acme.test")}});
  // When both are set, the email wins over the phone number.
  EXPECT_EQ(full.get("email"), Value("a@b.c"));
  EXPECT_EQ(full.get("order"), Value("ORD-1"));
  EXPECT_EQ(full.get("website"), Value("acme.test"));
}

}  // namespace
}  // namespace kr::slips
