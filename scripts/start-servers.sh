#!/usr/bin/env bash
# Starts the database servers the engine tests run against, on loopback only, and writes the
# settings the tests read (shell assignments) to the file named by $1:
#   - Firebird 3 (firebird3.0-server), SYSDBA's password set for this run;
#   - a PostgreSQL cluster of its own in a temporary folder, reached through psqlODBC by two ODBC
#     data sources in a private unixODBC configuration.
# scripts/stop-servers.sh with the same file stops what this started.
set -euo pipefail
env_file=${1:?usage: start-servers.sh ENV_FILE}
cd "$(dirname "$0")/.."

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)

work=$(mktemp -d /tmp/vereveda-servers.XXXXXX)
chmod 755 "$work"
{
  echo "VEREVEDA_SERVERS_DIR=$work"
} >"$env_file"

# ---- Firebird ----------------------------------------------------------------------------------
fb_run=/run/firebird3.0
fb_pidfile=$fb_run/vereveda-fbguard.pid
fb_security=/var/lib/firebird/3.0/system/security3.fdb
fb_password=${VEREVEDA_FB_PASSWORD:-}

fb_listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

if fb_listening; then
  # Someone else's server (the package's own, say): its SYSDBA password must be given, or be the
  # one the package recorded.
  if [[ -z ${VEREVEDA_FB_PASSWORD:-} ]]; then
    fb_password=$("${as_root[@]}" sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password \
      2>/dev/null | tr -d '"' || true)
  fi
  if [[ -z $fb_password ]]; then
    echo "start-servers: a Firebird server is already running on 127.0.0.1:3050;" \
      "set VEREVEDA_FB_PASSWORD to its SYSDBA password." >&2
    exit 1
  fi
  fb_started=0
else
  # The password is set in the security database while no server holds it.
  [[ -n $fb_password ]] || fb_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$fb_password" |
    "${as_root[@]}" runuser -u firebird -- isql-fb -q -user SYSDBA "$fb_security" >/dev/null
  "${as_root[@]}" mkdir -p "$fb_run"
  "${as_root[@]}" chown firebird:firebird "$fb_run"
  "${as_root[@]}" runuser -u firebird -- /usr/sbin/fbguard -daemon -forever -pidfile "$fb_pidfile"
  for _ in $(seq 100); do
    fb_listening && break
    sleep 0.1
  done
  fb_listening || {
    echo "start-servers: Firebird did not start" >&2
    exit 1
  }
  fb_started=1
fi
fb_dir=$work/firebird
mkdir -p "$fb_dir"
"${as_root[@]}" chown firebird:firebird "$fb_dir"
"${as_root[@]}" chmod 777 "$fb_dir"
{
  echo "VEREVEDA_FB_STARTED=$fb_started"
  echo "VEREVEDA_FB_PIDFILE=$fb_pidfile"
  echo "VEREVEDA_FB_HOST=127.0.0.1"
  echo "VEREVEDA_FB_PASSWORD=$fb_password"
  echo "VEREVEDA_FB_DIR=$fb_dir"
} >>"$env_file"

# ---- PostgreSQL through ODBC -------------------------------------------------------------------
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
pg_port=${VEREVEDA_PG_PORT:-54329}
pg_dir=$work/postgresql
mkdir -p "$pg_dir"
pg_user=postgres
[[ $(id -u) -ne 0 ]] && pg_user=$(id -un)
pg_as=()
[[ $(id -u) -eq 0 ]] && pg_as=(runuser -u postgres --)
chown "$pg_user" "$pg_dir"
"${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
  >"$pg_dir/initdb.log"
"${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_dir -c fsync=off" start >/dev/null
psql_cmd=("${pg_as[@]}" psql -h 127.0.0.1 -p "$pg_port" -U postgres -v ON_ERROR_STOP=1 -q)
"${psql_cmd[@]}" -c "CREATE ROLE sa LOGIN" postgres
for database in vereveda_matriz vereveda_filial; do
  "${psql_cmd[@]}" -c "CREATE DATABASE $database OWNER sa" postgres
done

odbc=$work/odbc
mkdir -p "$odbc"
cat >"$odbc/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=psqlODBC
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
INI
cat >"$odbc/odbc.ini" <<INI
[VeredaMatrizPG]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$pg_port
Database=vereveda_matriz
Username=sa

[VeredaFilialPG]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$pg_port
Database=vereveda_filial
Username=sa
INI
{
  echo "VEREVEDA_PG_BIN=$pg_bin"
  echo "VEREVEDA_PG_DATA=$pg_dir/data"
  echo "VEREVEDA_PG_PORT=$pg_port"
  echo "ODBCSYSINI=$odbc"
  echo "ODBCINI=$odbc/odbc.ini"
  echo "VEREVEDA_ODBC_MATRIZ=VeredaMatrizPG"
  echo "VEREVEDA_ODBC_FILIAL=VeredaFilialPG"
} >>"$env_file"
echo "start-servers: Firebird on 127.0.0.1:3050, PostgreSQL on 127.0.0.1:$pg_port" >&2
