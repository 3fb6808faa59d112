// The COA reader's own errors, carrying the operator's message.
#pragma once

#include "core/error.h"

namespace kr::coa {

class Error : public kr::Error {
 public:
  using kr::Error::Error;
};

// A document past one of the reading bounds (pdf_text.h): it is left
// unread, and the message says which bound it passed.
class TooLarge : public Error {
 public:
  using Error::Error;
};

}  // namespace kr::coa
