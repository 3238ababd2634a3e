// Turning the one target word of describe, pause and resume into exactly one page or component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "status/records.h"
#include "status/status_api.h"

namespace tockwell::status {

struct match {
  statusDescription description;  // the page that holds the target, as described by the service
  std::string component;          // the matched component's id; empty when the target is the page
};

// Describes every listed page that passes pageFilter (its id or title; empty passes all) and
// collects the pages (only without a filter) and components whose id, title or name equals target
// byte for byte. Exactly one candidate is the answer; none, several, or a malformed or
// inconsistent identity from the service is an error.
Result<match> resolveStatusTarget(const statusAPI& api, const std::vector<statusPageInfo>& pages,
                                  std::string_view target, std::string_view pageFilter);

}  // namespace tockwell::status
