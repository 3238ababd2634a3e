/*
 * Holds the whole help of the job command as one text built into the program, so showing it reads
 * no file and has no error path. The Windows client prints the same text when called with no words
 * or with a lone help word, and cron and systemd are described there too.
 */
#include "jobs/job_command.h"

namespace tockwell::jobs {

// The returned view points into a string literal, which lives as long as the program, so a caller
// may keep it without copying.
std::string_view jobHelpText() {
  // A raw literal: the backslashes that end the example lines are printed as written, and each
  // line break here is one in the output. The text starts right after the opening parenthesis, so
  // there is no empty first line. Some facts are repeated from code and must change with it: 65532
  // is kNonRootUser in the manifest writer, and a pod security level other than baseline is
  // treated there as restricted. A 43-character name grows to 52 with the "tockwell-" prefix and
  // to 62 with "-heartbeat" added.
  return R"(Manage scheduled heartbeat jobs for the current account.

Usage:
  tockwell job install --name NAME --scheduler cron|systemd|kubernetes --schedule SPEC --url-stdin -- <command> [args...]
  tockwell job install --name NAME --scheduler cron|systemd|kubernetes --schedule SPEC --url-file PATH -- <command> [args...]
  tockwell job list
  tockwell job status NAME
  tockwell job remove NAME
  tockwell job --help

Install creates a private URL file (0600) under ~/.config/tockwell/jobs/NAME; cron and
systemd jobs also get a runner script (0700). Reinstalling the same name updates the job.
The ping URL is read from standard input or copied from a private file; never put it in an
argument, shell history, crontab, or service unit. Choose only one URL source. Install does
not run the job immediately.

Options:
  --name NAME          Local identifier; Kubernetes uses up to 43 lowercase DNS characters.
  --scheduler KIND     cron, systemd, or kubernetes.
  --schedule SPEC      Five-field cron schedule (cron/Kubernetes), or systemd OnCalendar value.
  --url-stdin          Read the ping URL from standard input until EOF.
  --url-file PATH      Copy the ping URL from an existing private file.
  --context CONTEXT    Required for Kubernetes; pins the kubectl context.
  --namespace NAME     Required for Kubernetes; pins the namespace.
  --image IMAGE        Required for Kubernetes; contains the job executable.
  --client-image IMAGE Required for Kubernetes; official TockWell CLI image.
  --pull-secret NAME   Optional Kubernetes image pull Secret in the namespace.
  --timezone ZONE      Kubernetes CronJob timezone (default UTC).
  --pod-security LEVEL Kubernetes: restricted (default) or baseline.
                       restricted runs the job container as non-root, without privilege
                       escalation, with all capabilities dropped and the RuntimeDefault seccomp
                       profile; use baseline only for an image that needs root or a capability.
  --run-as-user UID    Kubernetes, restricted: numeric non-root user for the job
                       container (default 65532).
  --                   Everything after this is the job executable and args.

Examples:
  tockwell job install --name nightly --scheduler cron --schedule '0 2 * * *' \
    --url-file ~/.config/tockwell/nightly.url -- /usr/local/bin/my-job
  tockwell job install --name nightly --scheduler systemd \
    --schedule '*-*-* 02:00:00' --url-stdin -- /usr/local/bin/my-job
  tockwell job install --name nightly --scheduler kubernetes \
    --context cluster-a --namespace jobs \
    --image registry.example.com/team/my-job:1.4.2 \
    --client-image registry.example.com/tockwell/cli@sha256:DIGEST \
    --schedule '0 2 * * *' --timezone UTC --url-stdin -- /app/my-job

systemd jobs use user timers; for unattended runs after logout the host may need lingering
enabled for this account (loginctl enable-linger). Kubernetes installation applies a Secret
and a CronJob through kubectl to the explicit context and namespace.
)";
}

}  // namespace tockwell::jobs
