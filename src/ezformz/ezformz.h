// kr::ezformz, the EZFormz connection: its records and words, settings and
// key, the one request to the API, paging and endpoints, the account's
// forms and Test connection.
#pragma once

#include "ezformz/call.h"
#include "ezformz/forms.h"
#include "ezformz/paging.h"
#include "ezformz/records.h"
#include "ezformz/settings.h"
