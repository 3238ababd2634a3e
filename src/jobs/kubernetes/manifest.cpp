/*
 * Builds the Secret and the CronJob as nested JSON values and serialises them once, as one List.
 * kubernetesDocument derives both object names from the job name and passes them down, so the
 * Secret's own name and the reference to it in the container's environment agree. Inside the pod
 * an emptyDir volume links the two containers: the init container copies the client into it, and
 * the job container mounts it read-only and starts the job's command through that client.
 */
#include "jobs/kubernetes/manifest.h"

#include <nlohmann/json.hpp>
#include "text/base64.h"

#include "text/json_writer.h"

namespace tockwell::kubernetes {

namespace {

constexpr std::string_view kClientVolume = "tockwell-client";
// Serves as the init container's user and group, and as the job container's user when the record
// gives none of 1 or more.
constexpr std::int64_t kNonRootUser = 65532;

using Tree = nlohmann::json;

// The document is compared byte for byte: the writer puts every object's keys in ascending byte
// order and writes whole numbers as integers.

Tree metadata(const std::string& name, const jobs::installedJob& job) {
  // The JSON library reads a braced list as an object when each element is a pair that starts with
  // a string, so the double braces give {"tockwell-cli": name}. Lists meant as arrays are spelled
  // Tree::array to rule that reading out.
  return {{"labels", {{std::string(kOwnerLabel), job.Name}}},
          {"name", name},
          {"namespace", job.Namespace}};
}

const Tree kSeccompRuntimeDefault = {{"type", "RuntimeDefault"}};
const Tree kDropAllCapabilities = {{"drop", Tree::array({"ALL"})}};

Tree secret(std::string_view pingURL, const jobs::installedJob& job,
            const kubernetesObjectNames& names) {
  return {{"apiVersion", "v1"},
          {"data", {{"url", base64Encode(pingURL)}}},
          {"kind", "Secret"},
          {"metadata", metadata(names.Secret, job)},
          {"type", "Opaque"}};
}

Tree jobContainer(const jobs::installedJob& job, bool restricted,
                  const kubernetesObjectNames& names) {
  // Each word stays an array element of its own, so no shell splits it: the words "backup" and
  // "/my data" follow "--" as exactly two arguments.
  Tree command = Tree::array({"/opt/tockwell/tockwell", "run", "--"});
  for (const std::string& word : job.Command) command.push_back(word);
  Tree container = {
      {"command", std::move(command)},
      {"env", Tree::array(
                  {{{"name", "TOCKWELL_HEARTBEAT_URL"},
                    {"valueFrom", {{"secretKeyRef", {{"key", "url"}, {"name", names.Secret}}}}}}})},
      {"image", job.Image},
      {"name", "job"},
      {"volumeMounts",
       Tree::array(
           {{{"mountPath", "/opt/tockwell"}, {"name", kClientVolume}, {"readOnly", true}}})}};
  if (restricted) {
    // With runAsNonRoot a container that would run as user 0 is refused, hence the fallback: 1000
    // stays 1000, while 0 becomes 65532. Under "baseline" this whole block is absent, RunAsUser
    // included, and the image's own user applies.
    container["securityContext"] = {
        {"allowPrivilegeEscalation", false},
        {"capabilities", kDropAllCapabilities},
        {"runAsNonRoot", true},
        {"runAsUser", job.RunAsUser >= 1 ? job.RunAsUser : kNonRootUser},
        {"seccompProfile", kSeccompRuntimeDefault}};
  }
  return container;
}

// Copies the client executable from the client image into the shared volume; the same at every
// pod-security level.
Tree initContainer(const jobs::installedJob& job) {
  // The root filesystem is read-only, so the copy can go only to the mounted volume. Mode 0755
  // lets the job container run the file under a different user.
  return {{"command", Tree::array({"/bin/sh", "-c",
                                   "cp /usr/local/bin/tockwell /client/tockwell && chmod 0755 "
                                   "/client/tockwell"})},
          {"image", job.ClientImage},
          {"name", "install-tockwell-client"},
          {"securityContext",
           {{"allowPrivilegeEscalation", false},
            {"capabilities", kDropAllCapabilities},
            {"readOnlyRootFilesystem", true},
            {"runAsGroup", kNonRootUser},
            {"runAsNonRoot", true},
            {"runAsUser", kNonRootUser},
            {"seccompProfile", kSeccompRuntimeDefault}}},
          {"volumeMounts", Tree::array({{{"mountPath", "/client"}, {"name", kClientVolume}}})}};
}

Tree podSpec(const jobs::installedJob& job, const kubernetesObjectNames& names) {
  // Anything but exactly "baseline", an empty value included, gets the restricted settings.
  const bool restricted = job.PodSecurity != "baseline";
  Tree spec = {{"automountServiceAccountToken", false},
               {"containers", Tree::array({jobContainer(job, restricted, names)})},
               {"initContainers", Tree::array({initContainer(job)})},
               {"nodeSelector", {{"kubernetes.io/arch", "amd64"}}},
               {"restartPolicy", "Never"},
               {"volumes", Tree::array({{{"emptyDir", Tree::object()}, {"name", kClientVolume}}})}};
  if (!job.PullSecret.empty()) {
    spec["imagePullSecrets"] = Tree::array({{{"name", job.PullSecret}}});
  }
  if (restricted) {
    spec["securityContext"] = {{"runAsNonRoot", true}, {"seccompProfile", kSeccompRuntimeDefault}};
  }
  return spec;
}

Tree cronJob(const jobs::installedJob& job, const kubernetesObjectNames& names) {
  // With backoffLimit 0 and the pod's restartPolicy "Never", a failed run is not retried before
  // the next scheduled one. "Forbid" skips a start while the previous run is still going.
  return {{"apiVersion", "batch/v1"},
          {"kind", "CronJob"},
          {"metadata", metadata(names.CronJob, job)},
          {"spec",
           {{"concurrencyPolicy", "Forbid"},
            {"failedJobsHistoryLimit", 3},
            {"jobTemplate",
             {{"spec", {{"backoffLimit", 0}, {"template", {{"spec", podSpec(job, names)}}}}}}},
            {"schedule", job.Schedule},
            {"successfulJobsHistoryLimit", 1},
            {"timeZone", job.Timezone}}}};
}

}  // namespace

kubernetesObjectNames kubernetesNames(std::string_view jobName) {
  const std::string base = "tockwell-" + std::string(jobName);
  // Filled by position: the order must follow the struct's fields, CronJob first, as both are
  // strings and a swap would still compile.
  return {base, base + "-heartbeat"};
}

Result<std::string> kubernetesDocument(std::string_view pingURL, const jobs::installedJob& job) {
  const kubernetesObjectNames names = kubernetesNames(job.Name);
  const Tree document = {{"apiVersion", "v1"},
                         {"items", Tree::array({secret(pingURL, job, names), cronJob(job, names)})},
                         {"kind", "List"}};
  return json::encodeTree(document);
}

}  // namespace tockwell::kubernetes
