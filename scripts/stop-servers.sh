#!/usr/bin/env bash
# Stops what scripts/start-servers.sh started, as recorded in the file named by $1, and removes
# its temporary folder.
set -uo pipefail
env_file=${1:?usage: stop-servers.sh ENV_FILE}
[[ -f $env_file ]] || exit 0
# shellcheck disable=SC1090
source "$env_file"
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)

if [[ -n ${VEREVEDA_PG_DATA:-} && -d ${VEREVEDA_PG_DATA} ]]; then
  pg_as=()
  [[ $(id -u) -eq 0 ]] && pg_as=(runuser -u postgres --)
  "${pg_as[@]}" "$VEREVEDA_PG_BIN/pg_ctl" -D "$VEREVEDA_PG_DATA" -m fast -w stop >/dev/null
fi
if [[ ${VEREVEDA_FB_STARTED:-0} == 1 ]]; then
  if [[ -f ${VEREVEDA_FB_PIDFILE:-} ]]; then
    VEREVEDA_FB_STARTED=1 VEREVEDA_FB_PIDFILE=$VEREVEDA_FB_PIDFILE \
      "$(dirname "$0")/server-control.sh" stop-firebird
  fi
  # A test that failed between stopping and starting the server may leave one running without
  # its pid file. The port was free when ours started, so whatever listens there now is ours.
  if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
    "${as_root[@]}" pkill -f -- "fbguard .*-pidfile ${VEREVEDA_FB_PIDFILE:-}"
    "${as_root[@]}" pkill -u firebird -x firebird
    for _ in $(seq 100); do
      (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null || break
      sleep 0.1
    done
  fi
fi
if [[ -n ${VEREVEDA_SERVERS_DIR:-} && -d ${VEREVEDA_SERVERS_DIR} ]]; then
  "${as_root[@]}" rm -rf "$VEREVEDA_SERVERS_DIR"
fi
rm -f "$env_file"
