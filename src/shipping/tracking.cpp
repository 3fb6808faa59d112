#include "core/text.h"
#include "shipping/shipping.h"

namespace kr::shipping {

namespace {

std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

std::string fill(std::string s, const Map& values) {
  for (const auto& [k, v] : values) {
    const std::string mark = "{" + k + "}";
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + v.str().size()))
      s.replace(at, mark.size(), v.str());
  }
  return s;
}

}  // namespace

Map tracking_email(db::Connection&, const Value& order, const Value& customer, const Map& settings, const Value&) {
  const std::string business = text_of(settings.get("company_name"));
  Map values{{"order_id", Value(text_of(order.get("order_id")))},
             {"tracking_number", Value(text_of(order.get("tracking_number")))},
             {"carrier", Value(text_of(order.get("carrier")))},
             {"name", Value(text_of(customer.get("name")))},
             {"business", Value(business.empty() ? std::string("us") : business)}};
  std::string subject = text_of(settings.get("tracking_email_subject"));
  if (subject.empty()) subject = "Your order {order_id} has shipped";
  std::string body = text_of(settings.get("tracking_email_body"));
  if (body.empty())
    body =
        "Hi {name},\n\nYour order {order_id} is on its way. Tracking number: {tracking_number}\n\n"
        "Thank you,\n{business}";
  subject = fill(subject, values);
  body = fill(body, values);
  const std::string to = text_of(customer.get("email"));
  std::string mailto =
      "mailto:" + text::url_quote(to, "@") + "?subject=" + text::url_quote(subject) + "&body=" + text::url_quote(body);
  return Map{{"to", Value(to)}, {"subject", Value(subject)}, {"body", Value(body)}, {"mailto", Value(mailto)}};
}

}  // namespace kr::shipping
