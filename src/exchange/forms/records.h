// kr::forms: the records every form import passes around. An export form is
// one order form with its submissions; a submission is one buyer's answers.
// Both readers (the JotForm zip, the EZFormz export and account) build them
// to this one shape, and every later step relies on each field meaning the
// same whichever built it. Fields only EZFormz records carry are optional:
// absent is not the same as empty (a JotForm submission has none of them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace kr::forms {

// An export that can't be read, with one message worded for the owner. Both
// readers raise it, so a page catches one class for either kind of file.
class ExportError : public kr::Error {
 public:
  using kr::Error::Error;
};

// One product or charge line of an order: the name as written (never
// empty), the quantity (at least 1) and the unit price in dollars; an
// EZFormz line whose price was blank or unreadable has none, never $0.
struct Line {
  std::string name;
  int64_t qty = 0;
  std::optional<double> price;
  bool operator==(const Line&) const = default;
};

// One EZFormz option of a form's catalogue. Blank or unreadable numbers
// are absent, never 0: an absent stock is not counted on EZFormz. (The
// fields' order here is not the order of the row's JSON form.)
struct CatalogRow {
  std::string key;           // the option key, "ez-option:" and the option id
  std::string name;          // the name orders here use for the option
  std::string label;         // the option as EZFormz labels it ("Single", "10 Pack")
  std::string product_name;  // the EZFormz product the option belongs to
  std::string option_id;     // EZFormz's id of the option, as text
  std::string product_id;
  std::optional<double> price;
  std::optional<int64_t> stock;
  std::optional<double> unit_cost;  // absent when EZFormz has only its placeholder
  std::optional<int64_t> low_stock;
  bool hidden = false;  // the product or the option is unpublished
  std::string category, description, size_label;
  int64_t sort = 0;  // the row's place on its form, from 0
};

// A question the buyer answered yes, with its wording's version.
struct Tick {
  std::string text;
  std::string version;
};

struct Submission {
  std::string sid;   // unique for ever; "ez:" and the order id for EZFormz
  std::string date;  // normally YYYY-MM-DD: the day the form was sent
  std::string first, last;
  std::string name;  // first and last joined, else the email
  std::string email, phone, telegram, whatsapp, discord;
  std::string line1, line2, city, state, zip;
  std::string note;  // carriage returns removed; may span lines
  std::string pay;   // the payment type named
  std::string hash;  // the transaction hash or payment reference
  std::string paid_from;
  std::optional<double> received;  // only when the answer is a plain amount
  std::string received_text;
  std::string invoice;    // without a leading "#"
  std::string order_ref;  // replacement requests: the order named
  std::string qty;        // replacement requests: what is to be replaced
  std::vector<Line> items;
  std::optional<double> total;
  std::vector<std::string> proofs;  // full member names in the zip

  // ---- EZFormz only ----
  // Per line (always as many as `items`), the option key, or "" for a
  // line without an option: the line goes by its name.
  std::optional<std::vector<std::string>> item_keys;
  std::optional<std::string> seller_note;
  std::optional<double> fee;             // surcharges added up
  std::optional<std::string> fee_label;  // their labels, at most 60 characters
  std::optional<std::string> tracking;   // trimmed
  std::optional<std::string> ship_date;  // YYYY-MM-DD or ""
  std::optional<std::string> paid_date;  // YYYY-MM-DD or ""
  std::optional<std::vector<Tick>> ticked;
  std::optional<std::string> progress;  // "open", "cancelled", "returned", "sent"
  std::optional<bool> unknown_live;
  std::optional<std::string> status_note;
  std::optional<std::string> proof_note;
  std::optional<std::string> source;  // "EZForms"
  // Absent (as on every JotForm submission): the payment details decide.
  std::optional<bool> paid;
  // Set by the EZFormz connection: a sent order still takes its units.
  bool take_stock = false;
};

struct ExportForm {
  std::string form_id;  // JotForm: from the folder name; EZFormz: "ez:" and its id
  std::string folder;   // the folder in the zip; "" for EZFormz
  std::string title;
  std::string kind;  // "orders" or "replacements"
  std::vector<Submission> subs;
  // ---- EZFormz only ----
  std::optional<std::string> source;  // "EZForms"
  std::optional<std::vector<CatalogRow>> catalog;
  std::optional<std::string> stock_kind;  // "shelf", "batch" or "presale"
  std::optional<double> read_at;          // unix seconds the data was read from EZFormz
};

// What the catalog step filled in.
struct CatalogCounts {
  int64_t products = 0, priced = 0, costed = 0;
};
// What the stock step made.
struct StockCounts {
  std::vector<std::string> lots;
  int64_t presale = 0;
  double units = 0;
};

// The counts of one import, filled in place: a caller always passes it by
// reference, so what a run that failed half-way filled in (the files it
// wrote, above all) is still there to undo.
struct Counts {
  int64_t orders = 0;
  int64_t customers = 0;
  int64_t proofs = 0;
  int64_t replacements = 0;
  int64_t skipped = 0;
  int64_t proofs_refused = 0;
  std::vector<std::string> files;  // payment screenshots written
  int64_t to_pack = 0;
  int64_t cancelled = 0;
  // Screenshots left out unread because the zip records them as larger than
  // the document store takes (kept apart from proofs_refused, the files the
  // store refused for their kind or contents).
  int64_t proofs_too_large = 0;
  // The orders made, in order (for what the caller rebuilds after its
  // commit); never shown.
  std::vector<std::string> made;
  // The submission and the form an import run is on, left as they were when
  // a step fails, for the failure's log line.
  std::string at_sid, at_form;
  std::optional<CatalogCounts> catalog;
  std::optional<StockCounts> stock;
};

inline constexpr const char* EZ_SOURCE = "EZForms";

}  // namespace kr::forms
