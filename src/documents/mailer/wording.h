// The editable wording of the invoice and statement emails: the standard
// texts, the placeholders each kind offers, the owner's changes kept in meta
// `email_templates`, and filling placeholders in a text. Nothing here
// commits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::mailer {

// Template key and text, in the keys' order: invoice_subject, invoice_body,
// statement_subject, statement_body.
using Texts = std::vector<std::pair<std::string, std::string>>;

extern const Texts DEFAULT_TEMPLATES;
// Kind ("invoice", "statement") and its placeholder names, in order.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> PLACEHOLDERS;

// The four texts in use: the owner's where stored and not empty, else the
// standard one. Unreadable stored wording reads as no changes. Reads only.
Texts templates(db::Connection& conn);

// The wording form's four fields by key; a missing field counts as empty.
using WordingForm = std::map<std::string, std::string, std::less<>>;

// Stores the texts that differ from the standard wording (CR LF made LF,
// trimmed, compared whole, then cut to 4000 characters); a reset stores
// none. Replaces all earlier wording. Does not commit.
void save_templates(db::Connection& conn, const WordingForm& form, bool reset = false);

// `text` with each "{name}" whose name is in `values` replaced by the value's
// text form, in one left-to-right pass; unknown placeholders stay as typed.
std::string fill(const std::optional<std::string>& text, const std::map<std::string, Value, std::less<>>& values);

// The greeting's names of a customer: (the first word, the whole name),
// the name trimmed of blanks first; both "there" when nothing is left, so
// the standard greeting reads "Hi there,". A title is a word like any other.
std::pair<std::string, std::string> _first_name(const std::optional<std::string>& name);

}  // namespace kr::mailer
