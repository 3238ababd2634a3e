// Placeholder until the Kubernetes scheduler lands.
#include "kubernetes/kubernetes_scheduler.h"

namespace tockwell::kubernetes {

namespace {
// All four functions below return this same error whatever the job, without reading their
// arguments or contacting a cluster.
const Error kUnavailable{"the kubernetes scheduler is not available in this build"};
}

Status preflightKubernetesJob(const jobs::installedJob&) {
  return kUnavailable;
}
Status setKubernetesJob(const std::string&, const jobs::installedJob&) {
  return kUnavailable;
}
// Nothing is written to the stream, so the returned error is the only result.
Status kubernetesJobStatus(std::ostream&, const jobs::installedJob&) {
  return kUnavailable;
}
Status removeKubernetesJob(const jobs::installedJob&) {
  return kUnavailable;
}

}  // namespace tockwell::kubernetes
