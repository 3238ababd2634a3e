/*
 * Asks the service to describe each page that passes the filter and gathers every page or
 * component the target names. It judges only after the last page, because a second match on a
 * later page must turn the answer into an error.
 */
#include "status/resolve.h"

#include "text/uuid.h"

namespace tockwell::status {
namespace {

// A UUID in any accepted text form, other than the all-zero one.
bool wellFormedIdentity(std::string_view id) {
  const auto uuid = parseUuid(id);
  return uuid && *uuid != Uuid{};
}

}  // namespace

Result<match> resolveStatusTarget(const statusAPI& api, const std::vector<statusPageInfo>& pages,
                                  std::string_view target, std::string_view pageFilter) {
  std::vector<match> candidates;
  for (const statusPageInfo& page : pages) {
    if (!pageFilter.empty() && pageFilter != page.ID && pageFilter != page.Title) continue;
    // Checked before the ID goes into a request path.
    if (!wellFormedIdentity(page.ID)) return Error{"status API returned an invalid page identity"};

    statusDescription description;
    if (Status described = api.get(pagePath(page.ID, "describe"), description); !described) {
      return described.error();
    }
    if (description.Page.ID != page.ID) {
      return Error{"status API returned a mismatched page identity"};
    }
    // Under a filter the page itself is no candidate, so a component sharing its page's title can
    // still be picked; without one, both match and the target is ambiguous.
    if (pageFilter.empty() && (target == page.ID || target == page.Title)) {
      candidates.push_back(match{description, {}});
    }
    for (const statusComponentInfo& component : items(description.Components)) {
      if (!wellFormedIdentity(component.ID)) {
        return Error{"status API returned an invalid component identity"};
      }
      if (target == component.ID || target == component.Name) {
        candidates.push_back(match{description, component.ID});
      }
    }
  }
  if (candidates.empty()) return Error{"page or component not found"};
  if (candidates.size() > 1) return Error{"ambiguous page or component; use a UUID or --page"};
  return std::move(candidates.front());
}

}  // namespace tockwell::status
