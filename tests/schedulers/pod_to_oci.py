#!/usr/bin/python3
"""Writes the OCI runtime configuration for one container of the pod that `job install
--scheduler kubernetes` renders, the way a kubelet and its runtime would set it up:

  pod_to_oci.py MANIFEST init|job ROOTFS VOLUME_DIR SECCOMP_PROFILE > config.json

MANIFEST is the List that the client applies (the Secret and the CronJob); ROOTFS the unpacked
image of that container; VOLUME_DIR the host directory behind the pod's emptyDir volume;
SECCOMP_PROFILE the container runtime's default profile (containers-common format), used for
RuntimeDefault. Honoured: command, env (values and Secret references), runAsUser/runAsGroup,
runAsNonRoot (refused for user 0), capabilities.drop, allowPrivilegeEscalation,
readOnlyRootFilesystem, seccompProfile and volumeMounts. Anything unexpected is an error.
"""
import base64
import json
import os
import platform
import sys

# The capabilities a container runtime grants when nothing is dropped.
DEFAULT_CAPS = ["CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_FOWNER", "CAP_FSETID", "CAP_KILL",
                "CAP_NET_BIND_SERVICE", "CAP_SETFCAP", "CAP_SETGID", "CAP_SETPCAP",
                "CAP_SETUID", "CAP_SYS_CHROOT"]
GO_ARCH = {"x86_64": "amd64", "aarch64": "arm64", "armv7l": "arm"}


def die(text):
    sys.exit("pod_to_oci: " + text)


def seccomp(profile_path, caps):
    """The OCI form of a containers-common profile for this architecture and capability set."""
    with open(profile_path) as f:
        profile = json.load(f)
    arch = GO_ARCH.get(platform.machine(), platform.machine())
    kernel = tuple(int(p) for p in platform.release().split("-")[0].split(".")[:2])

    def applies(rule):
        inc, exc = rule.get("includes") or {}, rule.get("excludes") or {}
        if inc.get("arches") and arch not in inc["arches"]:
            return False
        if inc.get("caps") and not set(inc["caps"]) <= set(caps):
            return False
        if inc.get("minKernel") and kernel < tuple(int(p) for p in inc["minKernel"].split(".")[:2]):
            return False
        if arch in (exc.get("arches") or []) or set(exc.get("caps") or []) & set(caps):
            return False
        return True

    syscalls = []
    for rule in profile["syscalls"]:
        if not applies(rule):
            continue
        entry = {"names": rule["names"], "action": rule["action"]}
        if rule.get("args"):
            entry["args"] = rule["args"]
        if rule.get("errnoRet") is not None:
            entry["errnoRet"] = rule["errnoRet"]
        syscalls.append(entry)
    machine = {"amd64": "SCMP_ARCH_X86_64", "arm64": "SCMP_ARCH_AARCH64"}.get(arch)
    architectures = [a for m in profile.get("archMap", []) if m["architecture"] == machine
                     for a in [m["architecture"]] + m.get("subArchitectures", [])]
    result = {"defaultAction": profile["defaultAction"], "architectures": architectures,
              "syscalls": syscalls}
    if profile.get("defaultErrnoRet") is not None:
        result["defaultErrnoRet"] = profile["defaultErrnoRet"]
    return result


def main():
    manifest_path, which, rootfs, volume_dir, profile_path = sys.argv[1:]
    with open(manifest_path) as f:
        items = json.load(f)["items"]
    secrets = {i["metadata"]["name"]: i for i in items if i["kind"] == "Secret"}
    cronjob = next(i for i in items if i["kind"] == "CronJob")
    pod = cronjob["spec"]["jobTemplate"]["spec"]["template"]["spec"]
    containers = pod["initContainers"] if which == "init" else pod["containers"]
    if len(containers) != 1:
        die("expected one %s container" % which)
    container = containers[0]
    known = {"name", "image", "command", "env", "securityContext", "volumeMounts"}
    if set(container) - known:
        die("unhandled container keys %s" % sorted(set(container) - known))

    # The container's security context overrides the pod's, field by field.
    context = dict(pod.get("securityContext") or {})
    context.update(container.get("securityContext") or {})
    known = {"allowPrivilegeEscalation", "capabilities", "readOnlyRootFilesystem", "runAsGroup",
             "runAsNonRoot", "runAsUser", "seccompProfile"}
    if set(context) - known:
        die("unhandled security settings %s" % sorted(set(context) - known))
    uid, gid = context.get("runAsUser", 0), context.get("runAsGroup", 0)
    if context.get("runAsNonRoot") and uid == 0:
        die("runAsNonRoot with user 0: the kubelet refuses to start this container")
    drop = set((context.get("capabilities") or {}).get("drop") or [])
    caps = [] if "ALL" in drop else [c for c in DEFAULT_CAPS if c[4:] not in drop]

    env = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"]
    for var in container.get("env") or []:
        if "value" in var:
            env.append("%s=%s" % (var["name"], var["value"]))
            continue
        ref = var["valueFrom"]["secretKeyRef"]
        value = base64.b64decode(secrets[ref["name"]]["data"][ref["key"]]).decode()
        env.append("%s=%s" % (var["name"], value))

    volumes = {v["name"]: v for v in pod.get("volumes") or []}
    mounts = [
        {"destination": "/proc", "type": "proc", "source": "proc"},
        {"destination": "/dev", "type": "tmpfs", "source": "tmpfs",
         "options": ["nosuid", "strictatime", "mode=755", "size=65536k"]},
        {"destination": "/dev/pts", "type": "devpts", "source": "devpts",
         "options": ["nosuid", "noexec", "newinstance", "ptmxmode=0666", "mode=0620"]},
        {"destination": "/dev/shm", "type": "tmpfs", "source": "shm",
         "options": ["nosuid", "noexec", "nodev", "mode=1777", "size=65536k"]},
        {"destination": "/sys", "type": "sysfs", "source": "sysfs",
         "options": ["nosuid", "noexec", "nodev", "ro"]},
    ]
    for mount in container.get("volumeMounts") or []:
        if volumes[mount["name"]] != {"name": mount["name"], "emptyDir": {}}:
            die("only emptyDir volumes are handled")
        mode = "ro" if mount.get("readOnly") else "rw"
        mounts.append({"destination": mount["mountPath"], "type": "bind", "source": volume_dir,
                       "options": ["rbind", "nosuid", "nodev", mode]})

    linux = {
        "namespaces": [{"type": t} for t in ("pid", "ipc", "uts", "mount")],
        "maskedPaths": ["/proc/kcore", "/proc/keys", "/proc/timer_list", "/sys/firmware"],
        "readonlyPaths": ["/proc/bus", "/proc/fs", "/proc/irq", "/proc/sys", "/proc/sysrq-trigger"],
    }
    if (context.get("seccompProfile") or {}).get("type") == "RuntimeDefault":
        linux["seccomp"] = seccomp(profile_path, caps)
    config = {
        "ociVersion": "1.0.2",
        "process": {
            "terminal": False,
            "user": {"uid": uid, "gid": gid},
            "args": container["command"],
            "env": env,
            "cwd": "/",
            "capabilities": {k: caps for k in ("bounding", "effective", "permitted")},
            "noNewPrivileges": context.get("allowPrivilegeEscalation", True) is False,
        },
        "root": {"path": os.path.abspath(rootfs),
                 "readonly": bool(context.get("readOnlyRootFilesystem"))},
        "hostname": "tockwell-test",
        "mounts": mounts,
        "linux": linux,
    }
    json.dump(config, sys.stdout, indent=1)


main()
