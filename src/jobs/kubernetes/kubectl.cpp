/*
 * Runs kubectl against the context and namespace of one job, and uses that to ask whether a
 * cluster object carries the job's label. The probe keeps absent apart from failed, because an
 * absent object may be created while an unknown or foreign one must be left alone.
 */
#include "jobs/kubernetes/kubectl.h"

#include "jobs/scheduler.h"
#include "text/ascii.h"

namespace tockwell::kubernetes {

namespace {

bool mentionsNotFound(std::string_view output) {
  const std::string lower = ascii::lowerCase(output);
  return lower.find("not found") != std::string::npos ||
         lower.find("notfound") != std::string::npos;
}

}  // namespace

ToolOutput kubectl(World& world, const std::optional<std::string>& input,
                   const std::vector<std::string>& args, const jobs::installedJob& job) {
  std::vector<std::string> line{"--context", job.Context, "--namespace", job.Namespace};
  line.insert(line.end(), args.begin(), args.end());
  // Absent input and empty input are the same from here on.
  return jobs::schedulerCommand(world, "kubectl", line, input.value_or(std::string{}));
}

Result<bool> kubernetesOwnedOrAbsent(World& world, std::string_view kind, const std::string& name,
                                     const jobs::installedJob& job) {
  const ToolOutput probe =
      kubectl(world, std::nullopt,
              {"get", std::string(kind), name,
               "-o=jsonpath={.metadata.labels." + std::string(kOwnerLabel) + "}"},
              job);
  if (!probe.status.ok()) {
    // Only a message that says so counts as absence. A refused connection or denied access stays
    // an error; read as absence, it would let an install go ahead unchecked.
    if (mentionsNotFound(probe.output)) return false;
    return Error{"could not inspect the target Kubernetes resource"};
  }
  // The bare label value, byte for byte: a missing label prints nothing and is not ours either.
  if (probe.output != job.Name) {
    return Error{"target Kubernetes resource exists but is not managed by this TockWell job"};
  }
  return true;
}

}  // namespace tockwell::kubernetes
