// kr::lots::LotError: a change to a lot, a stock entry or a held certificate
// that the rules refuse. what() is the operator's whole message, ready to be
// shown as it is; nothing the refused call wrote has been committed.
#pragma once

#include "core/error.h"

namespace kr::lots {

class LotError : public kr::Error {
 public:
  using kr::Error::Error;
};

}  // namespace kr::lots
