// An EZFormz order as a submission: the 40 keys, lines and their keys, the
// charges and the fee, chat handles, notes, payment and status.
#include "exchange/ezforms/order.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/records.h"
#include "ez_export.h"

namespace {

using kr::Value;
using Json = nlohmann::ordered_json;
namespace ez = kr::ezforms;
namespace forms = kr::forms;

using kr::testing::ez_json;
// Turns one EZFormz order at a time into a submission and checks the result as JSON. This helper
// parses the order's text, passes it to ez::sub with the UTC zone and an optional catalogue, and
// renders the submission through json_of, so tests can look fields up by name. The first test
// calls ez::sub itself on a full order and checks nearly every field; the later ones send small
// orders through the helper to isolate line keys, chat handles and received amounts. Json is the
// ordered kind, which lets the first test check the order of the keys too.
Json sub_json(const std::string& order, const std::vector<forms::CatalogRow>& catalog = {}, bool known = false) {
  return ez::json_of(ez::sub(ez_json(order), ez::_zone("UTC"), catalog, known));
}

// Builds the key from the id, so row("2", "Twin") has the key "ez-option:2", the same form that a
// line's option_id leads to.
forms::CatalogRow row(const char* id, const char* name) {
  forms::CatalogRow r;
  r.option_id = id;
  r.key = std::string("ez-option:") + id;
  r.name = name;
  return r;
}

// Three of the six entries become lines: "0" and "two" both read as a quantity of zero, and "junk"
// isn't a record. The raw string needs its j delimiter because the text itself holds a bracket
// followed by a quote, as in "@ann (discord)".
const char* const kItems =
    R"j({"items": [{"productName": "Reta", "optionLabel": "10 Pack", "quantity": "2.0", "price": "", "option_id": 12},
       {"productName": "Semax", "quantity": 1, "price": "call us"}, {"productName": "Gone", "quantity": "0"},
       {"productName": "Word", "quantity": "two"}, "junk", {"productName": "BPC", "quantity": 3, "price": "$1,050.5"}],
     "custom_fields": {"__customer_social": "@ann (discord)",
    "__customer_social_instagram" : "@insta",
    "wa" : "+1 555",
    "ph" : " 555-0100 ",
    "h" : "0xabc",
    "n" : "Leave at door",
    "d" : "Ring twice",
    "pc" : "$325",
    "pm" : "Zelle",
    "agree" : "yes"
}
, "custom_field_labels" : {
  "wa" : "WhatsApp number",
         "ph" : "Phone",
                "h" : "Transaction hash",
                      "n" : "Order notes",
                            "d" : "Delivery instructions",
                                  "pc" : "Payment confirmation",
                                         "pm" : "Payment Method",
                                                "agree" : "I agree"
}
})j";

TEST(EzSub, AnOrderGivesTheFortyKeysInOrder) {
  Json o = Json::parse(R"j({"id": 42, "created_at": 1772429400, "customer_name": "  Ann   Lee ",
    "customer_email": " ann@example.com ", "status": "On_Hold", "notes": " Thanks ", "seller_notes": " a  b ",
    "total": "1,200.00", "tracking_number": " 1Z ", "shipped_at": "2026-03-03T01:00:00-08:00",
    "paid_at": 1772429400000, "payment_proof_url": "https://x",
    "shipping_address": "{\"street\": \" 1 Main \", \"city\": \"Town\", \"zip\": 12345}",
    "shipping": [{"quantity": 0, "price": 9}, {"label": "USPS Priority", "price": "12"},
                 {"label": "Gift  box", "option_type": "AddOn", "quantity": "2", "price": 3},
                 {"label": "Cold pack", "unit_price": "", "price": 5}],
    "surcharges": [{"option": "BTC (+3% fee)", "amount": 10.125}, {"amount": "2.50"},
                   {"label": "A very long surcharge label that goes well past the limit", "amount": "x"}]
})j");
  // Assigned as a string, so the order carries its items as JSON text inside JSON, and the reader
  // has to parse them a second time.
  o["order_items"] = kItems;
  const Json s = ez::json_of(ez::sub(ez_json(o.dump()), ez::_zone("UTC")));
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(kr::text::join(keys, " "),
            "sid date first last name email phone telegram whatsapp discord line1 line2 city state zip note "
            "seller_note pay hash paid_from received received_text invoice order_ref qty items item_keys total "
            "proofs fee fee_label tracking ship_date paid_date ticked progress unknown_live status_note "
            "proof_note source");
  EXPECT_EQ(s["sid"], "ez:42");
  // 1772429400 is 05:30 on 2 March in UTC; the export test gets 1 March from the same moment,
  // because its zone is Los Angeles.
  EXPECT_EQ(s["date"], "2026-03-02");
  // The customer's name isn't split: the whole of it goes into first as well as name.
  EXPECT_EQ(s["first"], "Ann Lee");
  EXPECT_EQ(s["name"], "Ann Lee");
  EXPECT_EQ(s["email"], "ann@example.com");
  EXPECT_EQ(s["phone"], "555-0100");
  EXPECT_EQ(s["telegram"], "");
  // The tag in brackets sends the general social answer to Discord and is cut from the handle,
  // which is why telegram stays empty. The Instagram answer is used nowhere.
  EXPECT_EQ(s["discord"], "@ann");
  EXPECT_EQ(s["whatsapp"], "+1 555");
  // The street keeps its outer spaces, unlike the email and phone, and the numeric zip below
  // becomes text.
  EXPECT_EQ(s["line1"], " 1 Main ");
  EXPECT_EQ(s["zip"], "12345");
  // Answers to the note and delivery questions come first, then the order's own notes, each
  // trimmed and on its own line.
  EXPECT_EQ(s["note"], "Leave at door\nRing twice\nThanks");
  EXPECT_EQ(s["seller_note"], "a b");
  EXPECT_EQ(s["pay"], "Zelle");
  EXPECT_EQ(s["hash"], "0xabc");
  EXPECT_EQ(s["received"], 325.0);
  EXPECT_EQ(s["received_text"], "$325");
  // Blank and wordy prices stay absent; a present but empty unit_price wins
  // over the price.
  EXPECT_EQ(kr::json::dumps(s["items"]),
            R"j([["Reta (10 Pack)", 2, null], ["Semax", 1, null], ["BPC", 3, 1050.5], ["Shipping", 1, 9.0], )j"
            R"(["USPS Priority", 1, 12.0], ["Add-on: Gift box", 2, 3.0], ["Shipping: Cold pack", 1, null]])");
  // There is one key per line, null where none is found, so the two lists can be walked by the
  // same index.
  EXPECT_EQ(kr::json::dumps(s["item_keys"]), R"(["ez-option:12", null, null, null, null, null, null])");
  EXPECT_EQ(s["total"], 1200.0);
  // 10.125 + 2.50 + nothing for the unreadable one: 12.625, half to even.
  EXPECT_EQ(s["fee"], 12.62);
  // A surcharge without a label or option is called "Fee", and one with an unreadable amount still
  // gives its label. The first two labels and the separators take 20 characters, which leaves 40
  // for the third.
  EXPECT_EQ(s["fee_label"], "BTC (+3% fee), Fee, A very long surcharge label that goes we");
  EXPECT_EQ(s["fee_label"].get<std::string>().size(), 60u);
  EXPECT_EQ(s["tracking"], "1Z");
  EXPECT_EQ(s["ship_date"], "2026-03-03");
  EXPECT_EQ(s["paid_date"], "2026-03-02");
  EXPECT_EQ(s["ticked"].size(), 1u);
  EXPECT_EQ(s["progress"], "open");
  EXPECT_EQ(s["unknown_live"], false);
  // The status is matched without regard to case, and its underscore becomes a space in the note.
  EXPECT_EQ(s["status_note"], "EZFormz still had it as on hold.");
  EXPECT_EQ(s["proof_note"], "Payment proof is on EZFormz.");
  EXPECT_EQ(s["source"], "EZForms");
  // The order has a paid_at, yet no paid key appears here; forms from read_export and
  // subs_from_api do have paid set.
  EXPECT_FALSE(s.contains("paid"));
}

TEST(EzSub, OrderItemsAsRecordTextOrBareListGiveTheSameLines) {
  const std::string items = R"([{"productName": "Reta", "quantity": 1, "price": 5, "option_id": 7}])";
  // Built through Json so that dump escapes the quotes of the inner text.
  const Json text = sub_json(Json{{"id", 1}, {"order_items", "{\"items\": " + items + "}"}}.dump());
  const Json record = sub_json(R"({"id": 1, "order_items": {"items": )" + items + "}}");
  // A bare list has no room for questions and answers, so the payment method can only come from
  // the order's own label, trimmed.
  const Json bare = sub_json(R"({"id": 1, "order_items": )" + items + R"(, "pnl_payment_method_label": " Cash "})");
  for (const Json* s : {&text, &record, &bare}) {
    EXPECT_EQ(kr::json::dumps((*s)["items"]), R"([["Reta", 1, 5.0]])");
    EXPECT_EQ(kr::json::dumps((*s)["item_keys"]), R"(["ez-option:7"])");
  }
  EXPECT_EQ(bare["pay"], "Cash");
  EXPECT_EQ(bare["phone"], "");
  // An order_items or address of another kind means no lines or address,
  // not an error.
  const Json odd = sub_json(R"({"id": 2, "order_items": 5, "shipping_address": true, "total": "",
                                "customer_email": " e@x "})");
  EXPECT_TRUE(odd["items"].empty());
  EXPECT_TRUE(odd["item_keys"].empty());
  EXPECT_EQ(odd["line1"], "");
  // An empty total is null, meaning unknown, while an order without surcharges has a fee of
  // exactly 0.0 and no label.
  EXPECT_TRUE(odd["total"].is_null());
  EXPECT_EQ(odd["fee"], 0.0);
  EXPECT_TRUE(odd["fee_label"].is_null());
  // Without a customer name the email stands in, with its spaces kept.
  EXPECT_EQ(odd["name"], " e@x ");
  EXPECT_EQ(odd["proof_note"], "");
  // An order without a status counts as sent, not open.
  EXPECT_EQ(odd["progress"], "sent");
}

TEST(EzSub, KnownOnlyKeysALineWhoseOptionLeftTheCatalogByAUniqueName) {
  // "Twin" and "twin" are the same name once case is ignored, so that name can't pick out a single
  // row.
  const std::vector<forms::CatalogRow> catalog = {row("1", "Reta (Single)"), row("2", "Twin"), row("3", "twin")};
  const std::string order = R"({"id": 9, "status": "refunded", "order_items": {"items": [
      {"productName": "Reta", "optionLabel": "Single", "quantity": 1, "option_id": 77},
      {"productName": "TWIN", "quantity": 1, "option_id": 78},
      {"productName": "Reta", "optionLabel": "single", "quantity": 1},
      {"productName": "X", "quantity": 1, "option_id": 2}]}})";
  const Json known = sub_json(order, catalog, true);
  // Option 77 isn't in the catalogue, but its line's name matches one row. 78 matches two rows and
  // gets null. The third line has no option and is found by name despite its case, and the fourth
  // keeps option 2 although its name matches nothing.
  EXPECT_EQ(kr::json::dumps(known["item_keys"]), R"(["ez-option:1", null, "ez-option:1", "ez-option:2"])");
  EXPECT_EQ(known["unknown_live"], true);
  const Json file = sub_json(order, catalog, false);
  // With known off, a line's own option id is kept even when the catalogue lacks it; names serve
  // only the line without an id.
  EXPECT_EQ(kr::json::dumps(file["item_keys"]), R"(["ez-option:77", "ez-option:78", "ez-option:1", "ez-option:2"])");
  EXPECT_EQ(file["unknown_live"], false);
  EXPECT_EQ(file["status_note"], "EZFormz still had it as refunded.");
}

TEST(EzSub, ChatHandlesComeFromTheSocialKeysThenTheQuestions) {
  // An untagged general answer goes to Telegram. A social key's ending is matched without regard
  // to case or its trailing underscore. A question naming both Telegram and WhatsApp gives its
  // answer to neither, and a label without an answer adds nothing.
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases = {
      // social answers and labels, then telegram, whatsapp, discord
      {R"("custom_fields": {"__customer_social": "@t"}, "custom_field_labels": {})", "@t", "", ""},
      {R"j("custom_fields": {"__customer_social_WhatsApp_": " +1 ", "__customer_social": "@d (Discord)"})j", "", "+1",
       "@d"},
      {R"("custom_fields": {"__customer_social_instagram": "@i", "q": "+44"},
          "custom_field_labels": {"q": "Telegram / WhatsApp"})",
       "", "", ""},
      {R"("custom_fields": {"q": "+44", "r": "disc#1"},
          "custom_field_labels": {"q": "Your WhatsApp", "r": "Discord name", "__customer_social": "whatsapp discord"})",
       "", "+44", "disc#1"},
  };
  for (const auto& [fields, telegram, whatsapp, discord] : cases) {
    const Json s = sub_json(std::string(R"({"id": 1, "order_items": {)") + fields + "}}");
    EXPECT_EQ(s["telegram"], telegram) << fields;
    EXPECT_EQ(s["whatsapp"], whatsapp) << fields;
    EXPECT_EQ(s["discord"], discord) << fields;
  }
}

TEST(EzSub, AnAmountReceivedIsKeptOnlyWhenItIsAPlainPositiveAmount) {
  // Digits alone don't make an amount: a date and a hash are refused, and so is zero.
  for (const auto& [answer, received] : std::vector<std::pair<const char*, std::optional<double>>>{
           {"$325", 325.0}, {"Sent 10/14/2026", std::nullopt}, {"0xdeadbeef", std::nullopt}, {"$0", std::nullopt}}) {
    const Json s = sub_json(std::string(R"({"id": 1, "order_items": {"custom_fields": {"a": ")") + answer +
                            R"("}, "custom_field_labels": {"a": "Amount received"}}})");
    // The customer's wording is kept even when no amount can be taken from it.
    EXPECT_EQ(s["received_text"], answer);
    EXPECT_EQ(s["received"], received ? Json(*received) : Json()) << answer;
  }
}

}  // namespace
