// kr::ezformz, the EZFormz connection: its records and words, settings and
// key, the one request to the API, paging and endpoints, the account's
// forms and Test connection, kept copies of orders, an order as a
// submission with the owner's picks, stock waits and product lines,
// changes and payments made on EZFormz.
#pragma once

#include "ezformz/call.h"
#include "ezformz/changes.h"
#include "ezformz/choices.h"
#include "ezformz/forms.h"
#include "ezformz/kept_copy.h"
#include "ezformz/paging.h"
#include "ezformz/payment.h"
#include "ezformz/records.h"
#include "ezformz/settings.h"
#include "ezformz/stock_waits.h"
#include "ezformz/submission.h"
#include "ezformz/tally.h"
