#!/usr/bin/python3
# Reads a job's List document on standard input, decodes the Secret and the CronJob into the
# Kubernetes client models and encodes them back. A key the models do not know (misspelt, or in the
# wrong place) is dropped on the way, so every difference is printed and fails the check. The
# models are Kubernetes 1.22's, which predate a CronJob's spec.timeZone: that one key, and no
# other, may go missing.
import json
import sys

from kubernetes.client import ApiClient

ALLOWED_LOSS = {("CronJob", "spec.timeZone")}


def differences(original, decoded, path, kind, out):
    if isinstance(original, dict) and isinstance(decoded, dict):
        for key, value in original.items():
            where = path + "." + key if path else key
            if key not in decoded:
                if (kind, where) not in ALLOWED_LOSS:
                    out.append("%s: %s was dropped" % (kind, where))
                continue
            differences(value, decoded[key], where, kind, out)
        for key in decoded.keys() - original.keys():
            out.append("%s: %s appeared" % (kind, path + "." + key if path else key))
    elif isinstance(original, list) and isinstance(decoded, list) and len(original) == len(decoded):
        for i, (a, b) in enumerate(zip(original, decoded)):
            differences(a, b, "%s[%d]" % (path, i), kind, out)
    elif original != decoded or type(original) is not type(decoded):
        out.append("%s: %s was %r, came back as %r" % (kind, path, original, decoded))


def main():
    document = json.load(sys.stdin)
    problems = []
    if sorted(document) != ["apiVersion", "items", "kind"]:
        problems.append("List: keys are %r" % sorted(document))
    if document.get("apiVersion") != "v1" or document.get("kind") != "List":
        problems.append("List: not a v1 List")
    items = document.get("items", [])
    if [item.get("kind") for item in items] != ["Secret", "CronJob"]:
        problems.append("List: items are not a Secret and a CronJob")
    else:
        client = ApiClient()
        for item, model in zip(items, ["V1Secret", "V1CronJob"]):
            decoded = client.sanitize_for_serialization(client._ApiClient__deserialize(item, model))
            differences(item, decoded, "", item["kind"], problems)
        if "timeZone" not in items[1].get("spec", {}):
            problems.append("CronJob: spec.timeZone is missing")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
