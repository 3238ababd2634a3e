/*
 * Builds the JSON List that kubectl applies: a Secret holding the ping URL and a CronJob that runs
 * the job. In each pod an init container copies the client into a shared volume, and the job
 * container starts that client with the job's command behind it, so the job's image need not
 * contain the client. The functions append to one shared writer, so their call order is the
 * document's order and each must close what it opens.
 */
#include "jobs/kubernetes/manifest.h"

#include "text/base64.h"
#include "text/json_writer.h"

namespace tockwell::kubernetes {

namespace {

// Ties the pod's volume to the mounts of both containers.
constexpr std::string_view kClientVolume = "tockwell-client";
constexpr std::int64_t kNonRootUser = 65532;

// Every object below writes its keys in ascending byte order by hand: the document is compared
// byte for byte, and a tree sorted by the writer would turn the user id into a double.

void writeMetadata(json::Writer& w, const std::string& name, const jobs::installedJob& job) {
  w.key("metadata").beginObject();
  // kubernetesOwnedOrAbsent reads this label back and compares it with the job's name; with
  // another value here, later installs and removals would be refused.
  w.key("labels").beginObject().member(kOwnerLabel, job.Name).endObject();
  w.member("name", name);
  w.member("namespace", job.Namespace);
  w.endObject();
}

void writeSeccompRuntimeDefault(json::Writer& w) {
  w.key("seccompProfile").beginObject().member("type", "RuntimeDefault").endObject();
}

void writeDropAllCapabilities(json::Writer& w) {
  w.key("capabilities").beginObject();
  w.key("drop").beginArray().string("ALL").endArray();
  w.endObject();
}

void writeSecret(json::Writer& w, std::string_view pingURL, const jobs::installedJob& job,
                 const kubernetesObjectNames& names) {
  w.beginObject();
  w.member("apiVersion", "v1");
  // Values under "data" in a Secret must be base64, which Kubernetes decodes before the container
  // sees them.
  w.key("data").beginObject().member("url", base64Encode(pingURL)).endObject();
  w.member("kind", "Secret");
  writeMetadata(w, names.Secret, job);
  w.member("type", "Opaque");
  w.endObject();
}

void writeJobContainer(json::Writer& w, const jobs::installedJob& job, bool restricted,
                       const kubernetesObjectNames& names) {
  w.beginObject();
  // Each word is its own array element, so no shell splits it and the quoting of the runner script
  // is not needed.
  w.key("command").beginArray().string("/opt/tockwell/tockwell").string("run").string("--");
  for (const std::string& word : job.Command) w.string(word);
  w.endArray();

  w.key("env").beginArray().beginObject();
  w.member("name", "TOCKWELL_HEARTBEAT_URL");
  // A reference keeps the URL itself out of the CronJob. The key must match the "url" member that
  // writeSecret writes.
  w.key("valueFrom").beginObject().key("secretKeyRef").beginObject();
  w.member("key", "url").member("name", names.Secret);
  w.endObject().endObject();
  w.endObject().endArray();

  w.member("image", job.Image);
  w.member("name", "job");
  if (restricted) {
    w.key("securityContext").beginObject();
    w.key("allowPrivilegeEscalation").boolean(false);
    writeDropAllCapabilities(w);
    w.key("runAsNonRoot").boolean(true);
    // Zero, meaning not set, and negative values give 65532; 1000 stays 1000. Root would
    // contradict runAsNonRoot above.
    w.member("runAsUser", job.RunAsUser >= 1 ? job.RunAsUser : kNonRootUser);
    writeSeccompRuntimeDefault(w);
    w.endObject();
  }
  w.key("volumeMounts").beginArray().beginObject();
  w.member("mountPath", "/opt/tockwell").member("name", kClientVolume);
  // The job can run the client but not alter it through this mount.
  w.key("readOnly").boolean(true);
  w.endObject().endArray();
  w.endObject();
}

// Copies the client executable from the client image into the shared volume; the same at every
// pod-security level.
void writeInitContainer(json::Writer& w, const jobs::installedJob& job) {
  w.beginObject();
  w.key("command").beginArray().string("/bin/sh").string("-c");
  // /client is the volume that the job container mounts at /opt/tockwell, so this copy is the
  // executable its command starts. Mode 0755 matters because the job may run as a different user
  // from the one copying.
  w.string("cp /usr/local/bin/tockwell /client/tockwell && chmod 0755 /client/tockwell");
  w.endArray();
  w.member("image", job.ClientImage);
  w.member("name", "install-tockwell-client");
  w.key("securityContext").beginObject();
  w.key("allowPrivilegeEscalation").boolean(false);
  writeDropAllCapabilities(w);
  // The copy still works because it writes to the mounted volume, not to the image's file system.
  w.key("readOnlyRootFilesystem").boolean(true);
  w.member("runAsGroup", kNonRootUser);
  w.key("runAsNonRoot").boolean(true);
  w.member("runAsUser", kNonRootUser);
  writeSeccompRuntimeDefault(w);
  w.endObject();
  w.key("volumeMounts").beginArray().beginObject();
  w.member("mountPath", "/client").member("name", kClientVolume);
  w.endObject().endArray();
  w.endObject();
}

void writePodSpec(json::Writer& w, const jobs::installedJob& job,
                  const kubernetesObjectNames& names) {
  // Any text other than exactly "baseline", the empty one included, gets the restricted form, so a
  // misspelt level does not loosen the pod.
  const bool restricted = job.PodSecurity != "baseline";
  w.beginObject();
  w.key("automountServiceAccountToken").boolean(false);
  w.key("containers").beginArray();
  writeJobContainer(w, job, restricted, names);
  w.endArray();
  if (!job.PullSecret.empty()) {
    w.key("imagePullSecrets").beginArray();
    w.beginObject().member("name", job.PullSecret).endObject();
    w.endArray();
  }
  w.key("initContainers").beginArray();
  writeInitContainer(w, job);
  w.endArray();
  // On a cluster without an amd64 node the pod stays pending.
  w.key("nodeSelector").beginObject().member("kubernetes.io/arch", "amd64").endObject();
  w.member("restartPolicy", "Never");
  if (restricted) {
    w.key("securityContext").beginObject();
    w.key("runAsNonRoot").boolean(true);
    writeSeccompRuntimeDefault(w);
    w.endObject();
  }
  w.key("volumes").beginArray().beginObject();
  // An emptyDir begins empty with each pod and goes with it, so every pod gets a fresh copy of the
  // client.
  w.key("emptyDir").beginObject().endObject();
  w.member("name", kClientVolume);
  w.endObject().endArray();
  w.endObject();
}

void writeCronJob(json::Writer& w, const jobs::installedJob& job,
                  const kubernetesObjectNames& names) {
  w.beginObject();
  w.member("apiVersion", "batch/v1");
  w.member("kind", "CronJob");
  writeMetadata(w, names.CronJob, job);
  w.key("spec").beginObject();
  // A run that falls due while the previous one is still going is skipped.
  w.member("concurrencyPolicy", "Forbid");
  w.member("failedJobsHistoryLimit", std::int64_t{3});
  w.key("jobTemplate").beginObject().key("spec").beginObject();
  // With restartPolicy Never, a failed run is not retried; the next attempt comes with the
  // schedule.
  w.member("backoffLimit", std::int64_t{0});
  // The key is left without a value here; writePodSpec supplies it by opening the object.
  w.key("template").beginObject().key("spec");
  writePodSpec(w, job, names);
  w.endObject();
  w.endObject().endObject();
  w.member("schedule", job.Schedule);
  w.member("successfulJobsHistoryLimit", std::int64_t{1});
  w.member("timeZone", job.Timezone);
  w.endObject();
  w.endObject();
}

}  // namespace

kubernetesObjectNames kubernetesNames(std::string_view jobName) {
  // The job nightly gives "tockwell-nightly" and "tockwell-nightly-heartbeat". Status and removal
  // derive the names again, so changing this scheme would make them miss objects already
  // installed.
  const std::string base = "tockwell-" + std::string(jobName);
  return {base, base + "-heartbeat"};
}

Result<std::string> kubernetesDocument(std::string_view pingURL, const jobs::installedJob& job) {
  const kubernetesObjectNames names = kubernetesNames(job.Name);
  json::Writer w;
  w.beginObject();
  w.member("apiVersion", "v1");
  w.key("items").beginArray();
  // The Secret precedes the CronJob that refers to it.
  writeSecret(w, pingURL, job, names);
  writeCronJob(w, job, names);
  w.endArray();
  w.member("kind", "List");
  w.endObject();
  return w.take();
}

}  // namespace tockwell::kubernetes
