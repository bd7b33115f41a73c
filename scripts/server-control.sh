#!/usr/bin/env bash
# Stops or starts again one of the servers scripts/start-servers.sh started, for the tests that
# lose a server in the middle of a pass. Reads the settings start-servers.sh wrote (environment).
#   server-control.sh stop-firebird|start-firebird|stop-postgresql|start-postgresql
set -euo pipefail
action=${1:?usage: server-control.sh stop-firebird|start-firebird|stop-postgresql|start-postgresql}
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
pg_as=()
[[ $(id -u) -eq 0 ]] && pg_as=(runuser -u postgres --)

fb_listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

case $action in
  stop-firebird)
    [[ ${VEREVEDA_FB_STARTED:-0} == 1 ]] || {
      echo "server-control: this Firebird server was not started by start-servers.sh" >&2
      exit 2
    }
    server=$("${as_root[@]}" cat "$VEREVEDA_FB_PIDFILE")
    guard=$(ps -o ppid= -p "$server" | tr -d ' ')
    # The guard would start the server again at once.
    if [[ -n $guard && $(ps -o comm= -p "$guard") == fbguard ]]; then
      "${as_root[@]}" kill "$guard"
    else
      "${as_root[@]}" kill "$server"
    fi
    for _ in $(seq 300); do
      "${as_root[@]}" kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    "${as_root[@]}" rm -f "$VEREVEDA_FB_PIDFILE"
    ! fb_listening
    ;;
  start-firebird)
    [[ ${VEREVEDA_FB_STARTED:-0} == 1 ]] || exit 2
    "${as_root[@]}" runuser -u firebird -- /usr/sbin/fbguard -daemon -forever \
      -pidfile "$VEREVEDA_FB_PIDFILE"
    for _ in $(seq 100); do
      fb_listening && exit 0
      sleep 0.1
    done
    echo "server-control: Firebird did not start" >&2
    exit 1
    ;;
  stop-postgresql)
    "${pg_as[@]}" "$VEREVEDA_PG_BIN/pg_ctl" -D "$VEREVEDA_PG_DATA" -m immediate -w stop >/dev/null
    ;;
  start-postgresql)
    pg_dir=$(dirname "$VEREVEDA_PG_DATA")
    "${pg_as[@]}" "$VEREVEDA_PG_BIN/pg_ctl" -D "$VEREVEDA_PG_DATA" -l "$pg_dir/server.log" -w \
      -o "-c listen_addresses=127.0.0.1 -p $VEREVEDA_PG_PORT -k $pg_dir -c fsync=off" start \
      >/dev/null
    ;;
  *)
    echo "server-control: unknown action $action" >&2
    exit 2
    ;;
esac
