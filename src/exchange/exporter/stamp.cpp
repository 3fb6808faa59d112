#include "exchange/exporter/stamp.h"

#include "core/clock.h"

namespace kr::exporter {

std::string stamp() {
  const std::string now = clock::now_iso();  // YYYY-MM-DDTHH:MM:SS
  return now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2) + "-" + now.substr(11, 2) + now.substr(14, 2);
}

}  // namespace kr::exporter
