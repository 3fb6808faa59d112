// The COA reader's own error, carrying the operator's message.
#pragma once

#include "core/error.h"

namespace kr::coa {

class Error : public kr::Error {
 public:
  using kr::Error::Error;
};

}  // namespace kr::coa
