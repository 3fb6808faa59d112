// kr::coa_share: the published COAs of the batches a customer received, as
// an email's text and attachments, and the custom COAs made for them. Only
// what a customer may see: published COA and retest files, the verify
// links customers may see, their own custom COAs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"
#include "documents/mailer/message.h"

namespace kr::coa_share {

// An address refused as the customers' web address; its text is for the operator.
class ShareError : public kr::Error {
 public:
  using kr::Error::Error;
};

// The most the certificate files of one email may weigh together (20 MiB),
// published and custom COAs alike, counted before any mail encoding.
inline constexpr int64_t MAX_ATTACH = 20971520;

// The document types of coa_files that can reach a customer (when published).
inline constexpr const char* SHARED_TYPES[] = {"COA", "Retest"};

// One group per batch the customer was sent: the lines of their orders that
// are not cancelled, carry a lot, are not a service and have a quantity
// above 0, newest order first (order date, order id, both descending, then
// line number), each batch once (a split lot counts as its batch). Each
// group {lot_id, product (the line's product name, else its SKU), files
// (the batch's published COA and Retest rows: id, lot_id, doc_type,
// filename, stored_name, mime, size_bytes, uploaded_at, by upload time then
// id), verify_url (the link customers may see, or none)}. Reads only.
List customer_groups(db::Connection& conn, const Value& customer_id);

// The groups of one order's box: its lines with a lot, not a service and a
// quantity above 0, in line order (the order's status is not looked at).
List order_groups(db::Connection& conn, const Value& order_id);

// The number of files over all groups.
int64_t shared_count(const List& groups);

// (subject, body) of the lab-results email: "Lab results for your order"
// with a link, "Your lab results" without; the greeting with the name's
// first word ("there" for none); a line per group with files or a verify
// link and per custom COA; the link paragraph when there is a link; "Thank
// you," and the company (given, else meta company_name, else "us").
std::pair<std::string, std::string> email_text(db::Connection& conn, const List& groups,
                                               const std::optional<std::string>& name,
                                               const std::optional<std::string>& link, const List& custom = {},
                                               const std::optional<std::string>& company = std::nullopt);

// The published files as attachments, "<lot_id> - <filename>" with their
// type ("application/pdf" when none is stored), group by group and file by
// file, each read whole from the COA store. A file that can't be read (or
// whose stored name the store refuses) is left out and not counted as too
// big; one that would take the running total past MAX_ATTACH is left out
// and the later, smaller ones may still fit. `room` is what MAX_ATTACH has
// left after them, for the custom COAs that go in the same email.
struct Attachments {
  std::vector<mailer::Part> parts;
  std::vector<std::string> too_big;     // names left out for size, in order
  std::vector<std::string> unreadable;  // names left out unread, in order
  int64_t room = MAX_ATTACH;
};
Attachments attachments(const List& groups);

// What the cap lets go, judged by the stored sizes before anything is read:
// how many files go, the names of those left out and the room left, in the
// same order and by the same rule as attachments().
struct Fit {
  int64_t going = 0;
  std::vector<std::string> left_out;
  int64_t room = MAX_ATTACH;
};
Fit fits(const List& groups);
// The same rule for custom COA rows (their stored `size_bytes`), within `room`.
Fit custom_fits(const List& rows, int64_t room);
// One email's published files and then its custom COAs in the one budget:
// how many go, and the names left out ("Custom COA - <filename>" for a
// custom COA), published ones first.
Fit email_fits(const List& groups, const List& custom);

// The custom COAs as attachments, "Custom COA - <filename>" with their type
// ("application/pdf" when none), read from the custom COA folder. With a
// `room` (what the published files left of MAX_ATTACH) a file that would
// pass it is left out and later, smaller ones may still fit; without one
// there is no limit. `sent_ids` names the rows whose file went, `missing`
// the file names of those left out unread, `too_big` those left out for
// size, in the rows' order.
struct CustomAttachments {
  std::vector<mailer::Part> parts;
  std::vector<int64_t> sent_ids;
  std::vector<std::string> missing;
  std::vector<std::string> too_big;
};
CustomAttachments custom_attachments(const List& rows, std::optional<int64_t> room = std::nullopt);

// ---- each order's private lab-results page, "{web address}/c/{key}",
// under the web address customers reach this application at (meta
// coa_public_url): what the packing slips and the shipped email need.
// The web address for customers, blanks and trailing "/" removed; none
// when it isn't set.
// The bytes of a lab-results page key (an 18-byte random key, URL-safe).
inline constexpr size_t TOKEN_BYTES = 18;

std::optional<std::string> public_base(db::Connection& conn);

// The web address as typed in Settings, ready to store: blanks and trailing
// "/" removed, "https://" put in front when no "://" is given, the scheme
// lower-cased, the network location and path kept as typed. None for a
// blank entry. Throws ShareError for an address without a host, with a
// query, a fragment or user information, with a scheme other than https,
// or http on a host other than localhost and 127.0.0.1.
std::optional<std::string> clean_base(const std::optional<std::string>& typed);

// The whole orders row of the order holding `key` that isn't cancelled;
// none without asking the database for a key under 16 characters.
std::optional<Value> order_for_token(db::Connection& conn, const std::string& key);

// The order's page key; with `make`, a missing one is made (18 random
// bytes, URL-safe Base64) and stored only where none is yet, then read
// back, so two requests making one at once both answer the one stored.
// Committed at once when `conn` had no transaction open; inside the
// caller's transaction it goes with the caller's commit (or rollback).
// None when the order doesn't exist, or it has no key and `make` is off.
std::optional<std::string> token(db::Connection& conn, const std::string& order_id, bool make = true);

// Whether the order's box holds a lot (its batch) with a published COA or
// retest: lines with a lot, not services, of a quantity above 0.
bool has_published(db::Connection& conn, const std::string& order_id);

// The address of the order's lab-results page; none when no web address is
// set, nothing in the box is published, or there is no key (and `make` is
// off). With `make` the key is made and committed as `token` does.
std::optional<std::string> page_url(db::Connection& conn, const std::string& order_id, bool make = true);
// page_url without `make` for each of `order_ids` that has an address, by
// order id lower-cased, in one statement whatever their number.
std::map<std::string, std::string> page_urls(db::Connection& conn, const std::vector<std::string>& order_ids);

}  // namespace kr::coa_share
