/*
 * Gives the exports their file-name time from the shared clock.
 */
#include "exchange/exporter/stamp.h"

#include "core/clock.h"

namespace kr::exporter {

std::string stamp() { return clock::stamp(); }

}  // namespace kr::exporter
