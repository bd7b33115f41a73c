#!/usr/bin/env bash
# Stops or starts again one of the servers scripts/start-servers.sh started, for the tests that
# lose a server in the middle of a pass. Reads the settings start-servers.sh wrote (environment).
#   server-control.sh stop-firebird|start-firebird|stop-postgresql|start-postgresql
# Only the run's own servers are acted on, by their pid; nothing else of the machine is touched.
set -euo pipefail
action=${1:?usage: server-control.sh stop-firebird|start-firebird|stop-postgresql|start-postgresql}
pg_as=()
[[ $(id -u) -eq 0 ]] && pg_as=(runuser -u postgres --)

fb_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$VEREVEDA_FB_PORT") 2>/dev/null; }
fb_pid() { cat "$VEREVEDA_FB_PIDFILE" 2>/dev/null || true; }

case $action in
  stop-firebird)
    [[ ${VEREVEDA_FB_STARTED:-0} == 1 ]] || {
      echo "server-control: this Firebird server was not started by start-servers.sh" >&2
      exit 2
    }
    server=$(fb_pid)
    if [[ -n $server ]]; then
      kill "$server" 2>/dev/null || true
      for _ in $(seq 300); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$server" 2>/dev/null || true
    fi
    rm -f "$VEREVEDA_FB_PIDFILE"
    ! fb_listening
    ;;
  start-firebird)
    [[ ${VEREVEDA_FB_STARTED:-0} == 1 ]] || exit 2
    root=$VEREVEDA_FB_ROOT
    # setsid: a Ctrl+C at the terminal goes to the tests, not to the server. Each command execs
    # the next, so the pid is the server's.
    as_user=()
    [[ -n ${VEREVEDA_FB_USER:-} ]] &&
      as_user=(setpriv --reuid="$VEREVEDA_FB_USER" --regid="$VEREVEDA_FB_USER" --init-groups)
    FIREBIRD=$root FIREBIRD_LOCK=$root/lock FIREBIRD_TMP=$root/tmp \
      setsid "${as_user[@]}" /usr/sbin/firebird </dev/null >>"$root/server.log" 2>&1 &
    server=$!
    echo "$server" >"$VEREVEDA_FB_PIDFILE"
    for _ in $(seq 100); do
      fb_listening && exit 0
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    kill "$server" 2>/dev/null || true
    rm -f "$VEREVEDA_FB_PIDFILE"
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
