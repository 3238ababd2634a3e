#!/usr/bin/env bash
# Black-box tests of the Windows client under Wine, against a native loopback ping service
# (ping_service.py): the Windows side cannot build the test service's HTTP library, and the wire is
# the same either way.
#
#   binary_test.sh GROUP TOCKWELL_EXE TEST_CHILD_EXE KUBECTL_EXE
#
# GROUP is one of: dispatch, run, batch, https, cronitor, config, log, job, status. Exits 0 when every
# check passed, 1 otherwise, 77 (skipped) when wine or python3 is missing. The wine prefix and
# server come from the environment (WINEPREFIX; scripts/test-windows.sh starts a persistent
# wineserver).
set -uo pipefail
group=$1
exe=$2
child_unix=$3
kubectl_unix=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in wine python3 openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
child=$(winepath -w "$child_unix" 2>/dev/null)

work=$(mktemp -d)
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  expected: $(printf '%q' "$2")"
    echo "  actual:   $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}
contains() {  # contains DESCRIPTION NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1: $(printf '%q' "$2") not in $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}

# Runs the client with a clean environment plus the given NAME=value words; standard output and
# standard error land in $work/out and $work/err, the status in $status. Unix sees the Windows exit
# code modulo 256.
tw() {
  local env_words=()
  while [[ $# -gt 0 && $1 == *=* && $1 != -* ]]; do env_words+=("$1"); shift; done
  env -i PATH=/usr/bin:/bin HOME="$HOME" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "${env_words[@]}" \
    timeout 60 wine "$exe" "$@" <"${stdin_file:-/dev/null}" >"$work/out" 2>"$work/err"
  status=$?
}

start_service() {  # start_service [CERT KEY]
  rm -f "$work/port" "$work/log"
  touch "$work/log"
  python3 "$here/ping_service.py" "$work/port" "$work/log" "$@" &
  service_pid=$!
  for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
  port=$(cat "$work/port")
}

# The paths of the requests the service received, one a line.
requests() { python3 -c 'import json,sys
for line in open(sys.argv[1]): r=json.loads(line); print(r["method"], r["path"].split("?")[0])' "$work/log"; }
bodies() { python3 -c 'import json,sys
for line in open(sys.argv[1]): print(json.loads(line)["body"])' "$work/log"; }

group_dispatch() {
  tw version
  check "version exits 0" 0 "$status"
  contains "version names the program" "tockwell" "$(cat "$work/out")"
  tw help
  check "help exits 0" 0 "$status"
  check "help ends with the run help" "Help: tockwell run --help" "$(tail -n 1 "$work/out")"
  tw Version
  check "an unknown command exits 2" 2 "$status"
  check "the usage goes to standard error" "Usage: tockwell run [--protocol=native|cronitor] -- <command> [args...]" \
    "$(head -n 1 "$work/err")"
  check "nothing on standard output" "" "$(cat "$work/out")"
}

group_run() {
  start_service
  local url=TOCKWELL_HEARTBEAT_URL=http://127.0.0.1:$port/v1/ping/k/s
  tw "$url" run -- cmd.exe /c "echo out-line& echo err-line 1>&2& exit 3"
  check "the exit code of a cmd.exe job" 3 "$status"
  check "its standard output passes through" "out-line" "$(tr -d '\r' <"$work/out")"
  check "its standard error passes through" "err-line " "$(tr -d '\r' <"$work/err")"
  check "start, execution note, completion" $'GET /v1/ping/k/s/start\nPOST /v1/ping/k/s/log\nPOST /v1/ping/k/s/3' \
    "$(requests)"
  contains "the execution note names the platform" '"platform":"windows/amd64"' "$(bodies)"
  contains "the execution note names cmd.exe" '"executable":"cmd.exe"' "$(bodies)"
  contains "the tail holds standard output" "out-line" "$(bodies)"
  contains "and standard error" "err-line" "$(bodies)"

  : >"$work/log"
  tw "$url" run -- "$child" exit 70000
  check "an exit code above 255 is kept (Unix sees 70000 modulo 256)" 112 "$status"
  check "its state is fail" "GET /v1/ping/k/s/fail" "$(requests | tail -n 1)"

  # An interrupt to the wrapper (Wine turns SIGINT into Ctrl-C) is passed on; Wine cannot deliver
  # Ctrl-Break to one process group, so the command runs to its end, and so does the run.
  : >"$work/log"
  env -i PATH=/usr/bin:/bin HOME="$HOME" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all "$url" \
    wine "$exe" run -- "$child" sleep 4000 7 "$(winepath -w "$work/started" 2>/dev/null)" \
    </dev/null >"$work/out" 2>"$work/err" &
  local wrapper=$!
  # Until the command has started, or the wrapper has ended without it.
  for _ in $(seq 300); do
    [[ -s $work/started ]] && break
    kill -0 "$wrapper" 2>/dev/null || break
    sleep 0.1
  done
  kill -INT "$wrapper"
  wait "$wrapper"
  local interrupted=$?
  check "the wrapper outlives an interrupt and returns the command's status" 7 "$interrupted"
  [[ $interrupted == 7 ]] || echo "  its standard error: $(cat "$work/err")"
  check "the completion carries it" "GET /v1/ping/k/s/7" "$(requests | tail -n 1)"

  : >"$work/log"
  tw "$url" run -- no-such-command-xyz
  check "a command that cannot start exits 127" 127 "$status"
  check "and says why" 'tockwell: could not start the command: exec: "no-such-command-xyz": executable file not found in %PATH%' \
    "$(cat "$work/err")"
  check "a 127 completion is sent" "POST /v1/ping/k/s/127" "$(requests | tail -n 1)"

  : >"$work/log"
  tw "$url" TOCKWELL_API_TOKEN=secret-token KEEP_ME=1 run -- cmd.exe /c set
  check "set runs" 0 "$status"
  contains "other variables reach the command" "KEEP_ME=1" "$(cat "$work/out")"
  if grep -q 'TOCKWELL_HEARTBEAT_URL\|TOCKWELL_API_TOKEN' "$work/out"; then
    check "the secrets do not reach the command" "" "$(grep TOCKWELL "$work/out")"
  else
    echo "ok   the secrets do not reach the command"
  fi

  printf 'alpha\nbeta\n' >"$work/stdin"
  stdin_file=$work/stdin tw "$url" run -- cmd.exe /c "set /p line=& call echo got %line%"
  check "standard input is handed over" "got alpha" "$(tr -d '\r' <"$work/out" | head -n 1)"

  tw "$url" run -- cmd.exe /c "echo a^ b"
  check "words with spaces reach the command unchanged" "a b" "$(tr -d '\r' <"$work/out")"
}

group_https() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  start_service "$work/cert.pem" "$work/key.pem"
  local url=TOCKWELL_HEARTBEAT_URL=https://127.0.0.1:$port/v1/ping/k/s
  tw "$url" SSL_CERT_FILE="$(winepath -w "$work/cert.pem" 2>/dev/null)" run -- cmd.exe /c "exit 0"
  check "HTTPS with the test CA from SSL_CERT_FILE" "" "$(cat "$work/err")"
  check "the start and the completion arrive" $'GET /v1/ping/k/s/start\nPOST /v1/ping/k/s/log\nGET /v1/ping/k/s/0' \
    "$(requests)"
  : >"$work/log"
  tw "$url" run -- cmd.exe /c "exit 0"
  check "an unknown CA is refused" "tockwell: start check-in failed; running the command anyway" \
    "$(head -n 1 "$work/err")"
  check "nothing reaches the service" "" "$(requests)"

  openssl x509 -in "$work/cert.pem" -outform der -out "$work/cert.der"
  timeout 60 wine "$child_unix" trust "$(winepath -w "$work/cert.der" 2>/dev/null)"
  check "the test CA joins the Windows ROOT store" 0 "$?"
  : >"$work/log"
  tw "$url" run -- cmd.exe /c "exit 0"
  check "HTTPS with the test CA from the Windows store" "" "$(cat "$work/err")"
  check "the completion arrives" "GET /v1/ping/k/s/0" "$(requests | tail -n 1)"
}

group_config() {
  start_service
  printf 'http://127.0.0.1:%s/v1/ping/k/s\n' "$port" >"$work/url"
  chmod 600 "$work/url"
  local config
  config=TOCKWELL_HEARTBEAT_CONFIG=$(winepath -w "$work/url" 2>/dev/null)
  tw "$config" run -- cmd.exe /c "exit 0"
  check "a private URL file is read" "" "$(cat "$work/err")"
  check "its URL is used" "GET /v1/ping/k/s/0" "$(requests | tail -n 1)"
  tw "$config" TOCKWELL_HEARTBEAT_URL=http://127.0.0.1:1/v1/ping/k/s run -- cmd.exe /c "exit 0"
  check "two URL sources are refused" "tockwell: heartbeat configuration is invalid: choose one URL source" \
    "$(cat "$work/err")"
  check "with status 2" 2 "$status"
  chmod 644 "$work/url"
  tw "$config" run -- cmd.exe /c "exit 0"
  check "a file others may read is refused (Wine maps the mode to the access list)" \
    "tockwell: heartbeat configuration is invalid: config must be a readable, private regular file" \
    "$(cat "$work/err")"
  chmod 400 "$work/url"
  tw "$config" run -- cmd.exe /c "exit 0"
  check "a read-only private file is read" "" "$(cat "$work/err")"
  tw TOCKWELL_HEARTBEAT_CONFIG='C:\no\such\file' run -- cmd.exe /c "exit 0"
  check "a missing file is not a private regular file" \
    "tockwell: heartbeat configuration is invalid: config must be a readable, private regular file" \
    "$(cat "$work/err")"
  tw TOCKWELL_HEARTBEAT_CONFIG='C:\windows' run -- cmd.exe /c "exit 0"
  check "nor is a directory" \
    "tockwell: heartbeat configuration is invalid: config must be a readable, private regular file" \
    "$(cat "$work/err")"
}

group_log() {
  start_service
  local url=TOCKWELL_HEARTBEAT_URL=http://127.0.0.1:$port/v1/ping/k/s
  tw "$url" log --run-id 0b5e4a4e-2f0c-4d7e-9a55-3c3a1f6b7d10 --text "disk almost full"
  check "log exits 0" 0 "$status"
  check "the message is posted" "POST /v1/ping/k/s/log" "$(requests)"
  check "with its text" "disk almost full" "$(bodies)"
  tw "$url" log --run-id not-a-uuid --text x
  check "a bad run ID exits 2" 2 "$status"
}

# Batch files run through cmd.exe, which reads its command line by rules of its own: each argument
# must reach the batch file as one literal argument, and no part of one may start another program.
# pwned.cmd, on PATH beside the batch files, leaves a marker if anything ever runs it.
write_batch() {  # write_batch PATH LINE... (the lines of a batch file, with CRLF)
  local path=$1
  shift
  printf '%s\r\n' "$@" >"$path"
}

group_batch() {
  cd "$work" || return  # where a redirection that slipped through would land
  start_service
  local url=TOCKWELL_HEARTBEAT_URL=http://127.0.0.1:$port/v1/ping/k/s
  local dir=$work/bat
  mkdir -p "$dir"
  # Wine's cmd.exe expands the text of a batch parameter once more where the batch file uses it
  # (Windows does not), so a "%" test variable is unset first: an argument that reaches the batch
  # file unexpanded prints empty here, one expanded on its way in shows the value.
  local lines=("@echo off" "set TW_PROBE=")
  for i in 1 2 3 4 5 6 7 8 9; do lines+=("echo ${i}[%${i}]"); done
  write_batch "$dir/args.bat" "${lines[@]}"
  write_batch "$dir/Shout.CMD" "${lines[@]}"
  write_batch "$dir/pwned.cmd" "@echo off" 'echo ran %*>>"%~dp0marker"'
  local dir_w
  dir_w=$(winepath -w "$dir")
  local path=WINEPATH=$dir_w

  tw "$url" "$path" run -- "$dir_w\\args.bat" 'x&pwned' 'a"&pwned&"b' '^' '|' '<' '>' '(' ')' '!OS!'
  check "cmd.exe metacharacters arrive literally, each one argument" '1["x&pwned"]
2["a""&pwned&""b"]
3["^"]
4["|"]
5["<"]
6[">"]
7["("]
8[")"]
9["!OS!"]' "$(tr -d '\r' <"$work/out")"
  check "the batch file's status is the run's" 0 "$status"
  check "and the completion's" "POST /v1/ping/k/s/0" "$(requests | tail -n 1)"

  tw "$url" "$path" TW_PROBE=expanded run -- "$dir_w\\args.bat" 'two words' '' "C:\\dir\\" 'say "hi"' \
    plain '%TW_PROBE%' '&pwned' 'x|pwned'
  check "so do spaces, empty words, quotes, backslashes and variables" '1["two words"]
2[""]
3["C:\dir\\"]
4["say ""hi"""]
5[plain]
6[""]
7["&pwned"]
8["x|pwned"]
9[]' "$(tr -d '\r' <"$work/out")"

  # Found through PATH and PATHEXT, the extension in capitals. (A name with a trailing dot, which
  # Windows resolves to the batch file, is not found under Wine at all.)
  tw "$url" "$path" run -- shout 'x&pwned' 'a b'
  check "a batch file found on PATH is run the same way" '1["x&pwned"]
2["a b"]
3[]' "$(tr -d '\r' <"$work/out" | head -n 3)"

  : >"$work/log"
  tw "$url" "$path" run -- "$dir_w\\args.bat" ok $'two\nlines&pwned'
  check "an argument with a line break is refused" 127 "$status"
  check "with the reason" "tockwell: could not start the command: exec: \"${dir_w//\\/\\\\}\\\\args.bat\": a batch file cannot receive an argument with a carriage return, line feed or NUL" \
    "$(cat "$work/err")"
  check "nothing of the batch file ran" "" "$(cat "$work/out")"
  check "and a 127 completion is sent" "POST /v1/ping/k/s/127" "$(requests | tail -n 1)"

  # The tool launcher: kubectl.cmd on PATH gets the context as one argument, and "prod" never runs.
  local kube=$work/kubecmd
  mkdir -p "$kube" "$work/store"
  write_batch "$kube/kubectl.cmd" "@echo off" \
    'echo [%1] [%2] [%3] [%4] [%5] [%6] [%7] [%8] [%9]>>"%~dp0calls.txt"' \
    'if "%5"=="get" goto missing' 'exit /b 0' ':missing' 'echo Error from server (NotFound): not found' \
    'exit /b 1'
  write_batch "$kube/prod.cmd" "@echo off" 'echo ran %*>>"%~dp0marker"'
  printf '%s\n' "http://127.0.0.1:$port/v1/ping/k/ctx" >"$work/stdin"
  stdin_file=$work/stdin tw XDG_CONFIG_HOME="$(winepath -w "$work/store")" \
    WINEPATH="$(winepath -w "$kube")" job install --name ctx --scheduler kubernetes \
    --context 'dev&prod' --namespace jobs --image registry.example.com/team/my-job:1 \
    --client-image registry.example.com/tockwell/client@sha256:0123 --schedule '0 2 * * *' \
    --url-stdin -- /app/my-job
  check "a Kubernetes install through kubectl.cmd exits 0" 0 "$status"
  check "kubectl.cmd gets the context whole, each call" '[--context] ["dev&prod"] [--namespace] [jobs] [get] [secret] [tockwell-ctx-heartbeat] ["-o=jsonpath={.metadata.labels.tockwell-cli}"] []
[--context] ["dev&prod"] [--namespace] [jobs] [get] [cronjob] [tockwell-ctx] ["-o=jsonpath={.metadata.labels.tockwell-cli}"] []
[--context] ["dev&prod"] [--namespace] [jobs] [get] [secret] [tockwell-ctx-heartbeat] ["-o=jsonpath={.metadata.labels.tockwell-cli}"] []
[--context] ["dev&prod"] [--namespace] [jobs] [get] [cronjob] [tockwell-ctx] ["-o=jsonpath={.metadata.labels.tockwell-cli}"] []
[--context] ["dev&prod"] [--namespace] [jobs] [apply] [--server-side] ["--field-manager=tockwell-cli"] [-f] [-]' \
    "$(tr -d '\r' <"$kube/calls.txt" 2>/dev/null)"

  check "no argument started another program" "" "$(cat "$dir/marker" "$kube/marker" 2>/dev/null)"
}

# The job commands find the fake kubectl.exe on PATH through WINEPATH and its state folder through
# FAKE_KUBECTL_DIR; their job store is the test's own: XDG_CONFIG_HOME names it for tj, while
# tj_profile starts the client through test_child's launcher with LOCALAPPDATA set to the same
# folder (Wine sets the profile folders of the first process it starts itself).
# (Each winepath starts Wine, so the group converts its paths once: store_w, kube_w, tools_w.)
tj() {
  tw XDG_CONFIG_HOME="$store_w" FAKE_KUBECTL_DIR="$kube_w" WINEPATH="$tools_w" "$@"
}
tj_profile() {
  env -i PATH=/usr/bin:/bin HOME="$HOME" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH="$tools_w" \
    timeout 60 wine "$child_unix" env "LOCALAPPDATA=$store_w" "FAKE_KUBECTL_DIR=$kube_w" -- \
    "$(winepath -w "$exe")" "$@" <"${stdin_file:-/dev/null}" >"$work/out" 2>"$work/err"
  status=$?
}
# The names in a folder, dot files included, on one line.
entries() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd ' '; }
# Each call of the fake kubectl as its words after the pinned context and namespace.
kube_calls() { python3 -c 'import json,sys
for line in open(sys.argv[1]): print(" ".join(json.loads(line)["args"][4:]))' "$work/kube/calls.jsonl"; }

group_job() {
  mkdir -p "$work/local" "$work/kube"
  store_w=$(winepath -w "$work/local")
  kube_w=$(winepath -w "$work/kube")
  tools_w=$(winepath -w "$(dirname "$kubectl_unix")")
  : >"$work/kube/calls.jsonl"
  local store=$work/local/tockwell/jobs
  tj job --help
  check "job help exits 0" 0 "$status"

  # Refused whatever the job's path, Windows or POSIX, as long as it is absolute.
  printf 'http://127.0.0.1:9/v1/ping/k/s\n' >"$work/stdin"
  local program
  for scheduler in cron systemd; do
    for program in /usr/local/bin/my-job 'C:\Tools\job.exe' '\\server\share\jobs\nightly.cmd' 'C:/x' \
      '\\?\C:\x'; do
      stdin_file=$work/stdin tj job install --name nightly --scheduler "$scheduler" \
        --schedule '0 2 * * *' --url-stdin -- "$program"
      check "$scheduler is refused for $program" 1 "$status"
      check "in one line" "tockwell: could not install job: the $scheduler scheduler is not available on Windows" \
        "$(cat "$work/err")"
      check "and nothing is written" "" "$(find "$work/local" -mindepth 1)"
    done
  done
  for program in 'C:\Tools\job.exe' 'job.exe'; do
    tj job install --name nightly --scheduler kubernetes --context c --namespace jobs --image i \
      --client-image c --schedule '0 2 * * *' --url-stdin -- "$program"
    check "Kubernetes wants a path of its Linux image, not $program" \
      "tockwell: invalid job install: use an absolute path to the job executable" "$(head -n 1 "$work/err")"
    check "with status 2" 2 "$status"
  done

  start_service
  local url=http://127.0.0.1:$port/v1/ping/k/nightly
  local kube=(--context cluster-a --namespace jobs --image registry.example.com/team/my-job:1.4.2
    --client-image registry.example.com/tockwell/client@sha256:0123 --schedule '0 2 * * *')
  printf ' %s\n' "$url" >"$work/stdin"
  stdin_file=$work/stdin tj_profile job install --name nightly --scheduler kubernetes "${kube[@]}" \
    --url-stdin -- /app/my-job --full
  check "a Kubernetes install exits 0" 0 "$status"
  check "and says so" "Installed nightly as a kubernetes job. Run 'tockwell job list' to inspect it." \
    "$(cat "$work/out")"
  check "four ownership probes, then the apply" "get secret tockwell-nightly-heartbeat -o=jsonpath={.metadata.labels.tockwell-cli}
get cronjob tockwell-nightly -o=jsonpath={.metadata.labels.tockwell-cli}
get secret tockwell-nightly-heartbeat -o=jsonpath={.metadata.labels.tockwell-cli}
get cronjob tockwell-nightly -o=jsonpath={.metadata.labels.tockwell-cli}
apply --server-side --field-manager=tockwell-cli -f -" "$(kube_calls)"
  check "the ping URL is in no argument kubectl got" "" "$(python3 -c 'import json,sys
for line in open(sys.argv[1]):
  print("\n".join(a for a in json.loads(line)["args"] if "k/nightly" in a))' "$work/kube/calls.jsonl" | grep .)"
  check "it reaches the cluster only in the Secret on kubectl's standard input" "$url" \
    "$(python3 -c 'import base64,json,sys
for line in open(sys.argv[1]):
  call = json.loads(line)
  for item in json.loads(call["stdin"])["items"] if call["stdin"] else []:
    if item["kind"] == "Secret": print(base64.b64decode(item["data"]["url"]).decode())' "$work/kube/calls.jsonl")"
  check "the store under LOCALAPPDATA holds the trimmed URL, one line" "$url" "$(cat "$store/nightly/url")"
  check "and the record; no runner script" "job.json url" "$(cd "$store/nightly" && echo *)"
  contains "the record names the scheduler" '"scheduler": "kubernetes"' "$(cat "$store/nightly/job.json")"

  # The URL file the store wrote passes the client's own private-file check.
  tw TOCKWELL_HEARTBEAT_CONFIG="$(winepath -w "$store/nightly/url")" run -- cmd.exe /c "exit 0"
  check "the stored URL file is private to the client" "" "$(cat "$work/err")"
  check "and a run reports to its URL" "GET /k/nightly/0" "$(requests | tail -n 1 | sed 's|/v1/ping||')"

  printf '%s\n' "http://127.0.0.1:$port/v1/ping/k/weekly" >"$work/weekly.url"
  chmod 644 "$work/weekly.url"
  tj job install --name weekly --scheduler kubernetes "${kube[@]}" \
    --url-file "$(winepath -w "$work/weekly.url")" -- /app/my-job
  check "a URL file others may read is refused" \
    "tockwell: could not read the ping URL: URL source must be a private regular file" "$(cat "$work/err")"
  check "with status 2" 2 "$status"
  chmod 600 "$work/weekly.url"
  tj job install --name weekly --scheduler kubernetes "${kube[@]}" \
    --url-file "$(winepath -w "$work/weekly.url")" -- /app/my-job
  check "a private URL file is taken" 0 "$status"

  tj job list
  check "list shows both jobs in name order" $'nightly\tkubernetes\t0 2 * * *\t/app/my-job --full\nweekly\tkubernetes\t0 2 * * *\t/app/my-job' \
    "$(cat "$work/out")"
  tj job status nightly
  check "status reads the cluster" "nightly: CronJob and Secret present in context cluster-a, namespace jobs; schedule 0 2 * * * (UTC)" \
    "$(cat "$work/out")"

  : >"$work/kube/calls.jsonl"
  tj job remove nightly
  check "remove exits 0" "Removed TockWell job nightly" "$(cat "$work/out")"
  check "the CronJob goes before the Secret" "get secret tockwell-nightly-heartbeat -o=jsonpath={.metadata.labels.tockwell-cli}
get cronjob tockwell-nightly -o=jsonpath={.metadata.labels.tockwell-cli}
delete cronjob tockwell-nightly --ignore-not-found
delete secret tockwell-nightly-heartbeat --ignore-not-found" "$(kube_calls)"
  check "the job's folder and its lock file are gone" "weekly" "$(entries "$store")"
  tj job status nightly
  check "a removed job has no status" 1 "$status"

  # Another owner's Secret of that name stops an install before anything is applied.
  python3 -c 'import json,sys; o=json.load(open(sys.argv[1])); o["secret/tockwell-nightly-heartbeat"]={"metadata":{"labels":{"tockwell-cli":"other"}}}; json.dump(o, open(sys.argv[1],"w"))' "$work/kube/objects.json"
  : >"$work/kube/calls.jsonl"
  printf '%s\n' "$url" >"$work/stdin"
  stdin_file=$work/stdin tj job install --name nightly --scheduler kubernetes "${kube[@]}" --url-stdin -- /app/my-job
  check "a Secret of another owner is not touched" \
    "tockwell: could not install job: target Kubernetes resource exists but is not managed by this TockWell job" \
    "$(cat "$work/err")"
  check "nothing is applied" "get secret tockwell-nightly-heartbeat -o=jsonpath={.metadata.labels.tockwell-cli}" \
    "$(kube_calls)"

  # A cron job's folder copied from another machine: its status and removal fail here.
  mkdir "$store/copied"
  printf '{"name": "copied", "scheduler": "cron", "schedule": "0 2 * * *", "command": ["/x"]}\n' \
    >"$store/copied/job.json"
  tj job status copied
  check "a copied cron job has no status" "tockwell: could not check job status: could not read crontab" \
    "$(cat "$work/err")"
  check "and its status leaves nothing beside the jobs" "copied nightly weekly" "$(entries "$store")"
  tj job remove copied
  check "it is not removed" "tockwell: could not remove job: could not read crontab" "$(cat "$work/err")"
  # The shared crontab lock file stays where it was made, as on every platform.
  check "and the removal leaves only the crontab lock beside the jobs" \
    ".crontab.lock copied nightly weekly" "$(entries "$store")"
}

group_status() {
  local page=11111111-1111-4111-8111-111111111111 other=33333333-3333-4333-8333-333333333333
  local component=22222222-2222-4222-8222-222222222222 token=tw-secret-0123456789abcdef
  local base=/v1/tenant/status-pages
  start_service
  python3 - "$work/routes.json" "$page" "$other" "$component" "$base" <<'PY'
import json, sys
path, page, other, component, base = sys.argv[1:]
info = {"id": page, "title": "Service status", "visibility": "public", "publication_state": "published"}
described = {"page": info,
             "components": [{"id": component, "name": "Customer API", "effective_status": "operational"},
                            {"id": "44444444-4444-4444-8444-444444444444", "name": "Billing",
                             "effective_status": "degraded"}],
             "sources": [{"component_id": component, "service_id": "svc-1", "enabled": True,
                          "minimum_severity": "high", "debounce_seconds": 60}],
             "maintenance": []}
paused = dict(described, maintenance=[{"id": "m1", "component_id": component, "service_id": "svc-1",
                                        "starts_at": "2026-12-15T17:40:00+02:00",
                                        "ends_at": "2026-12-15T18:00:00+02:00"}])
json.dump({
    "GET %s/" % base: {"status": 200, "body": {"pages": [info, {
        "id": other, "title": "Internal", "visibility": "private", "publication_state": "draft"}]}},
    "GET %s/%s/describe" % (base, page): {"status": 200, "body": described},
    "POST %s/%s/pause" % (base, page): {"status": 200, "body": paused},
    "POST %s/%s/resume" % (base, page): {"status": 200, "body": described},
}, open(path, "w"))
PY
  printf '%s\n' "$token" >"$work/token"
  chmod 600 "$work/token"
  local api=TOCKWELL_API_URL=http://127.0.0.1:$port/
  local from_file
  from_file=TOCKWELL_API_TOKEN_FILE=$(winepath -w "$work/token" 2>/dev/null)
  local shown=

  tw "$api" "$from_file" status list
  check "list exits 0" 0 "$status"
  check "one line per page, in the service's order" \
    "$page	Service status	public	published
$other	Internal	private	draft" "$(cat "$work/out")"
  check "the token from its file is sent as the bearer token" "Bearer $token" \
    "$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["authorization"])' "$work/log")"
  shown+=$(cat "$work/out" "$work/err")

  tw "$api" "$from_file" status describe "Customer API" --page "Service status"
  check "describe shows the component, its source, nothing of the other" \
    "Service status ($page) — public, published
  Customer API ($component): operational
    service svc-1: enabled=true, minimum=high, debounce=60s" "$(cat "$work/out")"
  shown+=$(cat "$work/out" "$work/err")

  : >"$work/log"
  tw "$api" TOCKWELL_API_TOKEN="$token" status pause "Customer API" --page "Service status" --for 20m --reason Reboot
  check "pause exits 0" 0 "$status"
  check "pause asks for the list, the page, then the pause" \
    "GET $base/
GET $base/$page/describe
POST $base/$page/pause" "$(requests)"
  check "the pause names the component, the seconds and the reason" \
    "{\"component_id\":\"$component\",\"duration_seconds\":1200,\"reason\":\"Reboot\"}" "$(bodies | tail -n 1)"
  check "the reply shows the maintenance end in UTC" "    paused service svc-1 until 2026-12-15T16:00:00Z" \
    "$(tail -n 1 "$work/out")"
  shown+=$(cat "$work/out" "$work/err")

  : >"$work/log"
  tw "$api" TOCKWELL_API_TOKEN="$token" status resume "Customer API" --page "Service status"
  check "resume exits 0" 0 "$status"
  check "the resume names the component" "{\"component_id\":\"$component\"}" "$(bodies | tail -n 1)"
  shown+=$(cat "$work/out" "$work/err")

  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); r["GET /v1/tenant/status-pages/"]={"status":500}; json.dump(r, open(sys.argv[1],"w"))' "$work/routes.json"
  tw "$api" "$from_file" status list
  check "an API error" "tockwell: status API returned HTTP 500" "$(cat "$work/err")"
  check "exits 1" 1 "$status"
  shown+=$(cat "$work/out" "$work/err")

  : >"$work/log"
  chmod 644 "$work/token"
  tw "$api" "$from_file" status list
  check "a token file others may read is refused" "tockwell: API token file must be a private regular file" \
    "$(cat "$work/err")"
  check "as a configuration error" 2 "$status"
  check "before anything is sent" "" "$(requests)"
  check "the token shows in no output" "" "$(grep -F "$token" <<<"$shown")"
}

# Cronitor-style check-ins: the state and status code in the query, on the ping URL's own path,
# the local run ID as the series of both.
group_cronitor() {
  local expect
  start_service
  local url=TOCKWELL_HEARTBEAT_URL=http://127.0.0.1:$port/v1/ping/k/s
  tw "$url" run --protocol=cronitor -- cmd.exe /c "exit 3"
  check "a cronitor run returns the command's status" 3 "$status"
  # The service confirms no run here (its answer to the start has no run ID), so no execution
  # note is posted.
  expect=$(python3 -c 'import json,sys,urllib.parse as u
lines = [json.loads(l) for l in open(sys.argv[1])]
series = u.parse_qs(u.urlsplit(lines[0]["path"]).query).get("series", ["?"])[0]
print(len(series) == 36, " | ".join(l["method"] + " " + l["path"].replace(series, "R") for l in lines))' "$work/log")
  check "over HTTP: start, then the failure with its code, one series" \
    "True GET /v1/ping/k/s?series=R&state=run | GET /v1/ping/k/s?series=R&state=fail&status_code=3" \
    "$expect"

  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  kill "$service_pid" && wait "$service_pid" 2>/dev/null
  start_service "$work/cert.pem" "$work/key.pem"
  url=TOCKWELL_HEARTBEAT_URL=https://127.0.0.1:$port/v1/ping/k/s
  tw "$url" TOCKWELL_HEARTBEAT_PROTOCOL=cronitor \
    SSL_CERT_FILE="$(winepath -w "$work/cert.pem" 2>/dev/null)" run -- cmd.exe /c "exit 0"
  check "over HTTPS with the test CA from SSL_CERT_FILE" "" "$(cat "$work/err")"
  check "a success completes with code 0" "state=complete&status_code=0" \
    "$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["path"].split("&", 1)[1])' "$work/log")"

  openssl x509 -in "$work/cert.pem" -outform der -out "$work/cert.der"
  timeout 60 wine "$child_unix" trust "$(winepath -w "$work/cert.der" 2>/dev/null)"
  check "the test CA joins the Windows ROOT store" 0 "$?"
  : >"$work/log"
  tw "$url" TOCKWELL_HEARTBEAT_PROTOCOL=cronitor run -- "$child" exit 70000
  check "over HTTPS with the test CA from the Windows store" "" "$(cat "$work/err")"
  check "an exit code above 255 fails with status code 1" "state=fail&status_code=1" \
    "$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["path"].split("&", 1)[1])' "$work/log")"
}

"group_$group"
((failures == 0))
