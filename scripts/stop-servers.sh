#!/usr/bin/env bash
# Stops what scripts/start-servers.sh started, as recorded in the file named by $1, by pid, and
# removes its temporary folder.
set -uo pipefail
env_file=${1:?usage: stop-servers.sh ENV_FILE}
[[ -f $env_file ]] || exit 0
# shellcheck disable=SC1090
source "$env_file"

if [[ -n ${VEREVEDA_PG_DATA:-} && -f ${VEREVEDA_PG_DATA}/postmaster.pid ]]; then
  pg_as=()
  [[ $(id -u) -eq 0 ]] && pg_as=(runuser -u postgres --)
  "${pg_as[@]}" "$VEREVEDA_PG_BIN/pg_ctl" -D "$VEREVEDA_PG_DATA" -m fast -w stop >/dev/null
fi
if [[ ${VEREVEDA_FB_STARTED:-0} == 1 && -f ${VEREVEDA_FB_PIDFILE:-} ]]; then
  VEREVEDA_FB_STARTED=1 VEREVEDA_FB_PIDFILE=$VEREVEDA_FB_PIDFILE \
    VEREVEDA_FB_PORT=${VEREVEDA_FB_PORT:-0} "$(dirname "$0")/server-control.sh" stop-firebird
fi
if [[ -n ${VEREVEDA_SERVERS_DIR:-} && -d ${VEREVEDA_SERVERS_DIR} ]]; then
  rm -rf "$VEREVEDA_SERVERS_DIR"
fi
rm -f "$env_file"
