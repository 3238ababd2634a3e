/*
 * Builds each line in three inserts, followed by one flush.
 */
#include "report/reporter.h"

namespace tockwell {

void Reporter::say(std::string_view text) const {
  err_ << "tockwell: " << text << '\n';
  err_.flush();
}

}  // namespace tockwell
