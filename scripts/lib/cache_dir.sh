# shellcheck shell=bash
# The per-machine cache outside the clone, for what is costly to make (OpenSSL per target, the
# image's busybox packages): $TOCKWELL_CACHE when set, else /var/cache/tockwell for root and
# ${XDG_CACHE_HOME:-$HOME/.cache}/tockwell for everyone else.
tockwell_cache_dir() {
  if [[ -n ${TOCKWELL_CACHE:-} ]]; then
    echo "$TOCKWELL_CACHE"
  elif [[ $(id -u) -eq 0 ]]; then
    echo /var/cache/tockwell
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/tockwell"
  fi
}
