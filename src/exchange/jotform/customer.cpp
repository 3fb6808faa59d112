// Who the buyer of a submission is: a customer here already (by e-mail, then
// by a handle only one customer has) or a new one; and, for an EZFormz order
// matched to someone here, the note of what the form gave that the record
// doesn't have.
#include "calc/money/guards.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "exchange/privacy/privacy.h"

namespace kr::jotform {

namespace {

// A customer of a sales person is theirs to look after, unless blocked.
const char* const FOUND_COLUMNS = "SELECT customer_id, name, status, telegram, phone FROM customers ";

// Null columns become empty text, so callers can't tell a missing handle or phone from a blank
// one. Columns are read by name, so any query used here must select all five.
FoundCustomer found_of(const db::Row& r) {
  return FoundCustomer{r["customer_id"].text_or_empty(), r["name"].text_or_empty(), r["status"].text_or_empty(),
                       r["telegram"].text_or_empty(), r["phone"].text_or_empty()};
}

}  // namespace

// Tries the e-mail first and looks at the handle only when that finds nobody. It writes nothing,
// so it can be used for checking as well as importing.
std::optional<FoundCustomer> _find_customer(db::Connection& conn, const forms::Submission& s) {
  if (!s.email.empty()) {
    // Sorting blocked rows first matters because only one row is fetched: when an active and a
    // blocked customer share an address, the block is the one seen.
    auto row = conn.execute(std::string(FOUND_COLUMNS) +
                                "WHERE LOWER(email) = ? AND email <> '' AND (sales_person_id IS NULL OR status = "
                                "'Blocked') ORDER BY (status = 'Blocked') DESC",
                            {Value(text::lower(s.email))})
                   .fetchone();
    if (row) return found_of(*row);
  }
  const std::string h = forms::_norm_tg(s.telegram);
  // Very short handles are skipped as too weak to identify a buyer, and this also keeps an empty
  // handle from matching customers who have none.
  if (text::length(h) >= 3) {
    auto rows = conn.execute(std::string(FOUND_COLUMNS) +
                                 "WHERE LOWER(LTRIM(TRIM(telegram), '@')) = ? AND (sales_person_id IS NULL OR status "
                                 "= 'Blocked')",
                             {Value(h)})
                    .fetchall();
    // Two or more customers with the same handle count as no match, so _customer adds a new record
    // rather than choosing between them.
    if (rows.size() == 1) return found_of(rows[0]);
  }
  return std::nullopt;
}

std::pair<std::string, bool> _customer(db::Connection& conn, const forms::Submission& s,
                                       const forms::ExportForm& form) {
  if (auto found = _find_customer(conn, s)) {
    // What an EZFormz form says is kept off an existing record; _left_out puts the differences in
    // the order's note instead.
    if (!is_ezformz(s)) {
      calc::fill_contacts(conn, Value(found->customer_id),
                          Value(Map{{"telegram", Value(s.telegram)},
                                    {"whatsapp", Value(s.whatsapp)},
                                    {"discord", Value(s.discord)},
                                    {"phone", Value(s.phone)}}));
      // The blank test is inside the UPDATE, so an address already on file stays. It matters for
      // buyers found by handle, since one found by e-mail has an address already.
      if (!s.email.empty())
        conn.execute("UPDATE customers SET email = ? WHERE customer_id = ? AND COALESCE(TRIM(email), '') = ''",
                     {Value(s.email), Value(found->customer_id)});
    }
    return {found->customer_id, false};
  }
  const std::string cid = db::next_id(conn, "customers", "customer_id", "C-", 3);
  std::string state = text::strip(s.state);
  // Two letters are taken as a state code and put in capitals, so " tx" is stored as "TX"; longer
  // text such as "Texas" keeps its case.
  if (text::length(state) == 2) state = text::upper(state);
  db::insert(conn, "customers",
             Map{{"customer_id", Value(cid)},
                 {"name", Value(s.name)},
                 {"email", Value(s.email)},
                 {"phone", Value(s.phone)},
                 {"address_line1", Value(s.line1)},
                 {"address_line2", Value(s.line2)},
                 {"city", Value(s.city)},
                 {"postal_code", Value(s.zip)},
                 {"ship_to_state", Value(state)},
                 {"country", s.zip.empty() ? Value() : Value("USA")},
                 {"customer_type", Value("Individual")},
                 {"status", Value("Active")},
                 {"telegram", Value(calc::contact_value(Value(s.telegram)))},
                 {"whatsapp", Value(calc::contact_value(Value(s.whatsapp)))},
                 {"discord", Value(calc::contact_value(Value(s.discord)))},
                 {"notes", Value("Added from " + shown_source(s) + " (" + form.title + ")")}});
  return {cid, true};
}

// Both sides go through the same normalising function before they are compared, so a difference of
// case in an e-mail isn't reported, while the note shows the value as the buyer typed it, apart
// from spacing and length.
std::optional<std::string> _left_out(db::Connection& conn, const std::string& cid, const forms::Submission& s) {
  auto row = conn.execute("SELECT email, phone, telegram, whatsapp, discord FROM customers WHERE customer_id = ?",
                          {Value(cid)})
                 .fetchone();
  // A customer row that isn't found reads as blank in every column, so each contact the form gave
  // is then listed.
  auto stored = [&](const char* column) { return row ? text::strip((*row)[column].text_or_empty()) : std::string(); };
  // The value is a reference into the submission, so these entries must not outlive it. The
  // comparison is a plain function pointer, which works only while the lambdas below capture
  // nothing.
  struct Item {
    const char* label;
    const std::string& value;
    const char* column;
    std::string (*compared)(std::string_view);
  };
  // Used for phones, which get no normalising beyond trimming: "555-0100" and "5550100" count as
  // different and the form's version is noted.
  auto as_written = [](std::string_view v) { return std::string(v); };
  auto lowered = [](std::string_view v) { return text::lower(v); };
  auto handle = [](std::string_view v) { return forms::_norm_tg(v); };
  const Item items[] = {
      {"email", s.email, "email", lowered},         {"phone", s.phone, "phone", as_written},
      {"Telegram", s.telegram, "telegram", handle}, {"WhatsApp", s.whatsapp, "whatsapp", handle},
      {"Discord", s.discord, "discord", handle},
  };
  std::vector<std::string> said;
  for (const auto& item : items) {
    const std::string value = text::strip(item.value);
    // A blank answer is passed over, so the note lists only what the form adds or contradicts, not
    // what it leaves out.
    if (value.empty() || item.compared(value) == item.compared(stored(item.column))) continue;
    said.push_back(std::string(item.label) + " " + text::cut(text::squeeze_spaces(value), 100));
  }
  // The tick is only mentioned here, not recorded; it is left out when the customer already has
  // this same version on file.
  if (auto tick = agreement_of(conn, s)) {
    if (conn.execute("SELECT 1 FROM ruo_agreements WHERE customer_id = ? AND version = ?",
                     {Value(cid), Value(tick->version)})
            .scalar()
            .is_none())
      said.push_back("the research-use terms ticked");
  }
  if (said.empty()) return std::nullopt;
  return std::string(privacy::FORM_CONTACTS_NOTE) +
         " (EZFormz doesn't confirm who placed an order): " + text::join(said, ", ") + ".";
}

}  // namespace kr::jotform
