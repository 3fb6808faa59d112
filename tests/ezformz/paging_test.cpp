// Reading EZFormz lists page by page against the fake: the page limit, the
// one drop to the small page size (refused or short page 1), lazy pages,
// the endpoints' paths, queries and bodies, and answers of the wrong shape.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/num.h"
#include "ez_db.h"
#include "support/fake_ezformz.h"

namespace {

using kr::testing::EzReply;
namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;
using Query = std::vector<std::pair<std::string, std::string>>;

int64_t q_int(const Query& q, const std::string& name) {
  for (const auto& [k, v] : q)
    if (k == name) return kr::num::parse_int(v).value_or(-1);
  return -1;
}

// A page of `n` items numbered from `first`, with `has_more`.
std::string page_of(int64_t first, int64_t n, const std::string& has_more, const std::string& extra = "") {
  Json items = Json::array();
  for (int64_t i = 0; i < n; ++i) items.push_back(Json::object({{"id", first + i}}));
  return "{" + extra + "\"data\": " + kr::json::dumps(items) + ", \"pagination\": {\"has_more\": " + has_more + "}}";
}

class EzPaging : public kr::testing::EzFaked {
 protected:
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  Json s = keyed();
};

TEST_F(EzPaging, PagesThatAlwaysSayMoreStopAtTheLimit) {
  fake.on_path("GET", "orders", [](const std::string&, const Query& q) {
    const int64_t size = q_int(q, "per_page");
    return EzReply{200, page_of((q_int(q, "page") - 1) * size, size, "\"false\"")};
  });
  Json info = Json::object();
  const Json all = ez::list_orders(s, Json(), Json(), &info);
  EXPECT_EQ(fake.requests().size(), 50u);
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all[4999]["id"], 4999) << "in EZFormz's order";
  EXPECT_EQ(kr::json::dumps(info), R"({"more": true})") << "the text \"false\" is true";
  fake.forget_requests();
  EXPECT_EQ(ez::list_orders(s).size(), 5000u) << "without info, the same items";
  EXPECT_FALSE(s.contains("per_page"));
}

TEST_F(EzPaging, ARefusedFirstPageIsAskedAgainSmaller) {
  int refusals = 1;
  fake.on_path("GET", "forms", [&](const std::string&, const Query& q) {
    if (q_int(q, "per_page") == 100) return EzReply{422, R"({"error": "per_page too big"})"};
    if (refusals-- > 1) return EzReply{400, R"({"error": "still no"})"};
    const int64_t page = q_int(q, "page");
    if (page == 1) EXPECT_FALSE(s.contains("per_page")) << "kept only once this answer arrives";
    return EzReply{200, page_of(page * 100, page < 3 ? 20 : 5, page < 3 ? "true" : "false")};
  });
  Json top = Json::object();
  ez::Pages pages(s, "forms", Json(), &top);
  Json items;
  ASSERT_TRUE(pages.next(items));
  EXPECT_EQ(s["per_page"], 20) << "kept once the smaller page is answered";
  EXPECT_EQ(items.size(), 20u);
  while (pages.next(items)) {
  }
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET forms?page=1&per_page=100", "GET forms?page=1&per_page=20",
                                                 "GET forms?page=2&per_page=20", "GET forms?page=3&per_page=20"}));
  EXPECT_TRUE(top.empty());

  // Refused at both sizes: the second refusal reaches the caller, nothing kept.
  refusals = 2;
  Json fresh = keyed();
  try {
    ez::list_forms(fresh);
    ADD_FAILURE() << "no error";
  } catch (const ez::EzError& e) {
    EXPECT_EQ(e.code, 400);
    EXPECT_STREQ(e.what(), "EZFormz refused the request (400: still no).");
  }
  EXPECT_FALSE(fresh.contains("per_page"));

  // Already small: a refusal goes straight to the caller.
  fake.forget_requests();
  Json small = keyed();
  small["per_page"] = 20;
  refusals = 2;
  EXPECT_THROW(ez::list_forms(small), ez::EzError);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(EzPaging, AShortFirstPageIsDroppedWithItsMembers) {
  fake.on_path("GET", "forms", [](const std::string&, const Query& q) {
    if (q_int(q, "per_page") == 100)
      return EzReply{200, page_of(1000, 20, "true", R"("user": {"business_name": "First"}, )")};
    return EzReply{200,
                   page_of(q_int(q, "page") * 10, q_int(q, "page") == 1 ? 20 : 3, q_int(q, "page") == 1 ? "1" : "0",
                           R"("account": {"business_name": "Second"}, "data_note": 1, )")};
  });
  Json top = Json::object({{"old", 1}, {"account", "replaced"}});
  const Json forms = ez::list_forms(s, &top);
  EXPECT_EQ(forms.size(), 23u);
  EXPECT_EQ(forms[0]["id"], 10) << "only the second answer's items";
  EXPECT_EQ(kr::json::dumps(top), R"({"old": 1, "account": {"business_name": "Second"}, "data_note": 1})");
  EXPECT_EQ(s["per_page"], 20);
  EXPECT_EQ(targets().size(), 3u);

  // A short page by EZFormz's own page size, and a first page of 7 that is
  // the whole list.
  for (const auto& [answer, requests] : std::vector<std::pair<std::string, size_t>>{
           {R"({"data": [], "pagination": {"per_page": 50}})", 2}, {page_of(0, 7, "false"), 1}}) {
    fake.forget_requests();
    fake.on("GET", "forms/f1/products", {200, answer});
    Json fresh = keyed();
    ez::form_products(fresh, "f1");
    EXPECT_EQ(fake.requests().size(), requests) << answer;
    EXPECT_EQ(fresh.contains("per_page"), requests == 2) << answer;
  }
}

TEST_F(EzPaging, PagesAreAskedForOnlyWhenWanted) {
  fake.on_path("GET", "orders", [](const std::string&, const Query& q) {
    const int64_t page = q_int(q, "page");
    return EzReply{200, page_of(page, page == 3 ? 0 : 100, "true")};
  });
  {
    ez::Pages pages(s, "orders");
    EXPECT_TRUE(fake.requests().empty()) << "nothing before the first page";
    Json items;
    ASSERT_TRUE(pages.next(items));
  }
  EXPECT_EQ(fake.requests().size(), 1u) << "a caller that stops makes no further request";

  fake.forget_requests();
  Json info = Json::object();
  EXPECT_EQ(ez::list_orders(s, Json(), Json(), &info).size(), 200u);
  EXPECT_EQ(fake.requests().size(), 3u) << "an empty page ends the reading";
  EXPECT_TRUE(info.empty());

  for (const std::string& answer : {std::string(R"([{"id": 1}, {"id": 2}])"), std::string(R"({"data": [{"id": 1}]})"),
                                    std::string(R"({"data": [{"id": 1}], "pagination": [1]})")}) {
    fake.forget_requests();
    fake.on("GET", "forms", {200, answer});
    Json top = Json::object();
    EXPECT_FALSE(ez::list_forms(s, &top).empty());
    EXPECT_EQ(fake.requests().size(), 1u) << answer << ": one page";
  }
  for (const std::string& answer : {std::string(R"({"data": {"id": 1}})"), std::string("7"), std::string()}) {
    fake.on("GET", "forms", {answer.empty() ? 204 : 200, answer});
    try {
      ez::list_forms(s);
      ADD_FAILURE() << answer;
    } catch (const ez::EzError& e) {
      EXPECT_STREQ(e.what(), "EZFormz's answer wasn't the data this app expected. The connection may be out of date.");
      EXPECT_FALSE(e.code.has_value());
    }
  }
}

TEST_F(EzPaging, EndpointsSendTheirPathsQueriesAndBodies) {
  fake.on_path("GET", "orders", [](const std::string&, const Query&) { return EzReply{200, "[]"}; });
  fake.on("GET", "forms/a%2Fb%20c/products", {200, "[]"});
  fake.on("GET", "orders/12", {200, R"({"data": {"id": 12, "status": "packing"}})"});
  fake.on("GET", "orders/ez%3A13", {200, R"({"id": "ez:13", "data": [1]})"});
  fake.on("GET", "orders/14", {200, "[]"});
  fake.on("PATCH", "orders/12", {200, R"({"data": {"id": 12, "tracking_number": "T1"}})"});
  fake.on("PUT", "options/o%2F9", {204, ""});

  ez::list_orders(s);
  ez::list_orders(s, "f 1", "cancelled");
  ez::list_orders(s, Json(), "on_hold");
  ez::form_products(s, "a/b c");
  EXPECT_EQ(ez::get_order(s, 12)["status"], "packing");
  EXPECT_EQ(kr::json::dumps(ez::get_order(s, "ez:13")), R"({"id": "ez:13", "data": [1]})");
  EXPECT_THROW(ez::get_order(s, 14), ez::EzError);
  EXPECT_EQ(ez::update_order(s, 12, Json::parse(R"({"tracking_number": "T1"})"))["tracking_number"], "T1");
  EXPECT_EQ(ez::update_option(s, "o/9", Json::parse(R"({"price": 12.5, "stock_quantity": 3})")), Json::object());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "GET orders?page=1&per_page=100", "GET orders?form_id=f+1&status=cancelled&page=1&per_page=100",
                "GET orders?status=on_hold&page=1&per_page=100", "GET forms/a%2Fb%20c/products?page=1&per_page=100",
                "GET orders/12", "GET orders/ez%3A13", "GET orders/14", "PATCH orders/12", "PUT options/o%2F9"}));
  const auto seen = fake.requests();
  EXPECT_EQ(seen[7].body, R"({"tracking_number": "T1"})");
  EXPECT_EQ(seen[8].body, R"({"price": 12.5, "stock_quantity": 3})");

  fake.forget_requests();
  struct Case {
    std::function<void()> call;
    std::string message;
  } refused[] = {
      {[&] { ez::update_order(s, 12, Json::parse(R"({"status": "shipped", "total": 5})")); },
       "EZFormz orders can't have total changed"},
      {[&] { ez::update_order(s, 12, Json::parse(R"({"total": 5, "email": "a@b"})")); },
       "EZFormz orders can't have email, total changed"},
      {[&] { ez::update_option(s, 9, Json::parse(R"({"stock": 1, "price": 2})")); },
       "EZFormz options can't have stock changed"},
  };
  for (const auto& c : refused) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const ez::EzError&) {
      ADD_FAILURE() << "not an EzError: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
