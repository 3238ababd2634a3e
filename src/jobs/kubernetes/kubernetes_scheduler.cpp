/*
 * Manages the Secret and CronJob of a job through kubectl, with KubernetesScheduler as a thin
 * adapter from the jobs::Scheduler interface to the functions above it. Each of the operations
 * probes the ownership of both objects before it goes further: an install then applies one
 * document, status reads the suspension flag, and removal deletes the two objects in turn. The job
 * record supplies the context and namespace for each call.
 */
#include "jobs/kubernetes/kubernetes_scheduler.h"

#include <array>
#include <string_view>
#include <utility>

#include "jobs/kubernetes/kubectl.h"
#include "jobs/kubernetes/manifest.h"
#include "text/utf8.h"

namespace tockwell::kubernetes {

namespace {

// The job's objects as (kind word, name), always walked Secret first.
std::array<std::pair<std::string_view, std::string>, 2> jobObjects(const jobs::installedJob& job) {
  kubernetesObjectNames names = kubernetesNames(job.Name);
  // Status and removal also index this array, so the Secret must stay at 0 and the CronJob at 1.
  return {{{"secret", std::move(names.Secret)}, {"cronjob", std::move(names.CronJob)}}};
}

}  // namespace

Status preflightKubernetesJob(World& world, const jobs::installedJob& job) {
  for (const auto& [kind, name] : jobObjects(job)) {
    const Result<bool> owned = kubernetesOwnedOrAbsent(world, kind, name, job);
    // A false result, meaning absent, passes: an install creates the object and a removal has
    // nothing left to delete there.
    if (!owned.ok()) return owned.error();
  }
  return {};
}

Status setKubernetesJob(World& world, const std::string& pingURL, const jobs::installedJob& job) {
  // An install has already run this in check, but the local files were written in between and the
  // cluster may have changed.
  if (Status preflight = preflightKubernetesJob(world, job); !preflight.ok()) return preflight;
  Result<std::string> document = kubernetesDocument(pingURL, job);
  if (!document.ok()) return document.error();
  // The document holds the ping URL, so it goes through standard input ("-f -") and not through
  // the argument list, which process listings show. The fixed field manager lets a repeated
  // install update the fields set by an earlier one.
  const ToolOutput apply = kubectl(
      world, std::move(document).value(),
      {"apply", "--server-side", "--field-manager=" + std::string(kOwnerLabel), "-f", "-"}, job);
  if (!apply.status.ok()) {
    return Error{
        "kubectl could not apply the Secret and CronJob; inspect the selected cluster and "
        "retry"};
  }
  return {};
}

Status kubernetesJobStatus(World& world, std::ostream& out, const jobs::installedJob& job) {
  const auto objects = jobObjects(job);
  for (const auto& [kind, name] : objects) {
    const Result<bool> owned = kubernetesOwnedOrAbsent(world, kind, name, job);
    if (!owned.ok()) return owned.error();
    // Unlike in the preflight, absence is a failure here, because an installed job needs both
    // objects.
    if (!owned.value()) return Error{std::string(kind) + " is missing from the selected cluster"};
  }
  const ToolOutput suspend =
      kubectl(world, std::nullopt,
              {"get", "cronjob", objects[1].second, "-o=jsonpath={.spec.suspend}"}, job);
  if (!suspend.status.ok()) return Error{"could not inspect CronJob suspension"};
  // An unset field prints nothing and, like "false", counts as not suspended.
  if (utf8::trimWhiteSpace(suspend.output) == "true") return Error{"CronJob is suspended"};
  out << job.Name << ": CronJob and Secret present in context " << job.Context << ", namespace "
      << job.Namespace << "; schedule " << job.Schedule << " (" << job.Timezone << ")\n";
  return {};
}

Status removeKubernetesJob(World& world, const jobs::installedJob& job) {
  const auto objects = jobObjects(job);
  if (Status preflight = preflightKubernetesJob(world, job); !preflight.ok()) return preflight;
  // The CronJob goes first so that it cannot start a run whose Secret is already gone. If this
  // deletion fails, the Secret stays for the job that is still scheduled. --ignore-not-found lets
  // a removal that stopped halfway be repeated.
  const ToolOutput cronJob = kubectl(
      world, std::nullopt, {"delete", "cronjob", objects[1].second, "--ignore-not-found"}, job);
  if (!cronJob.status.ok()) return Error{"could not delete managed CronJob"};
  const ToolOutput secret = kubectl(
      world, std::nullopt, {"delete", "secret", objects[0].second, "--ignore-not-found"}, job);
  if (!secret.status.ok()) return Error{"could not delete managed Secret"};
  return {};
}

namespace {

class KubernetesScheduler final : public jobs::Scheduler {
 public:
  explicit KubernetesScheduler(World& world) : world_(world) {}

  bool runsScript() const override { return false; }
  // A failed apply may still have created one of the objects; the record on disk keeps the context
  // and namespace needed to remove it.
  bool recordsFirst() const override { return true; }

  Status check(const jobs::installedJob& job, const std::optional<jobs::installedJob>& stored,
               const jobs::JobPaths& /*paths*/) override {
    // The earlier objects stay where they were applied. Moving a job from namespace a to b would
    // leave the CronJob in a running while the new record points only to b.
    if (stored && (stored->Context != job.Context || stored->Namespace != job.Namespace)) {
      return Error{"remove the existing Kubernetes job before changing its context or namespace"};
    }
    return preflightKubernetesJob(world_, job);
  }

  Status install(const jobs::installedJob& job, const std::string& pingURL,
                 const jobs::JobPaths& /*paths*/) override {
    return setKubernetesJob(world_, pingURL, job);
  }

  Status status(const jobs::installedJob& job, std::ostream& out) override {
    return kubernetesJobStatus(world_, out, job);
  }

  Status remove(const jobs::installedJob& job) override { return removeKubernetesJob(world_, job); }

 private:
  // Borrowed, not owned: the World must outlive the scheduler that kubernetesScheduler returns.
  World& world_;
};

}  // namespace

std::unique_ptr<jobs::Scheduler> kubernetesScheduler(World& world) {
  return std::make_unique<KubernetesScheduler>(world);
}

}  // namespace tockwell::kubernetes
