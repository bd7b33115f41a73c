#!/usr/bin/env bash
# Starts the database servers the engine tests run against, private to this run, on loopback
# only, and writes the settings the tests read (shell assignments) to the file named by $1:
#   - Firebird 3 (firebird3.0-server's binaries) as a process of its own: its own configuration,
#     lock folder and security database under a temporary folder, a free port, a SYSDBA password
#     made for the run; started by root, it runs as the unprivileged user firebird;
#   - a PostgreSQL cluster of its own in a temporary folder on a free port, with password logins
#     only (passwords made for the run), reached through psqlODBC by two ODBC data sources in a
#     private unixODBC configuration.
# Other local users can read nothing of it: the folders and the files that hold passwords are
# the owner's (and the server's) alone.
# The machine's own servers, their passwords and their ports are never touched, so the tests run
# beside them. scripts/stop-servers.sh with the same file stops what this started, by pid.
set -euo pipefail
env_file=${1:?usage: start-servers.sh ENV_FILE}
here=$(cd "$(dirname "$0")" && pwd)

umask 077
work=$(mktemp -d /tmp/vereveda-servers.XXXXXX)
# Run by root, the servers' own users must reach their folders inside.
[[ $(id -u) -eq 0 ]] && chmod 711 "$work"
echo "VEREVEDA_SERVERS_DIR=$work" >"$env_file"

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port nobody listens on now; the server that takes it says whether it got it.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 30000))
    listening "$port" || {
      echo "$port"
      return
    }
  done
  echo "start-servers: no free port found" >&2
  exit 1
}

# ---- Firebird ----------------------------------------------------------------------------------
fb_lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
[[ -d $fb_lib ]] || fb_lib=$(dirname "$(dirname "$(readlink -f /usr/sbin/firebird)")")/lib/firebird/3.0
fb_root=$work/firebird-root
fb_dir=$work/firebird
mkdir -p "$fb_root/intl" "$fb_root/lock" "$fb_root/tmp" "$fb_dir"
cp "$fb_lib/firebird.msg" /etc/firebird/3.0/plugins.conf "$fb_root/"
# The character sets must be a real copy: through a symbolic link the server reports WIN1252
# as not installed.
cp "$fb_lib/intl/libfbintl.so" "$fb_root/intl/"
cp /etc/firebird/3.0/fbintl.conf "$fb_root/intl/"
ln -s "$fb_lib/plugins" "$fb_root/plugins"
# A copy of the package's security database gives the private one its layout; its SYSDBA gets a
# password of its own below. Reading the package's file may need root.
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
"${as_root[@]}" cat /var/lib/firebird/3.0/system/security3.fdb >"$fb_root/security3.fdb"
chmod 600 "$fb_root/security3.fdb"
fb_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$fb_root/databases.conf" <<CONF
security.db = $fb_root/security3.fdb
{
	RemoteAccess = false
}
CONF
{
  echo "VEREVEDA_FB_STARTED=1"
  echo "VEREVEDA_FB_ROOT=$fb_root"
  echo "VEREVEDA_FB_PIDFILE=$fb_root/firebird.pid"
  echo "VEREVEDA_FB_PASSWORD=$fb_password"
  echo "VEREVEDA_FB_DIR=$fb_dir"
} >>"$env_file"
write_firebird_conf() {
  cat >"$fb_root/firebird.conf" <<CONF
RemoteServicePort = $1
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $fb_root/security3.fdb
UdfAccess = None
CONF
}
# The configuration names the private security database before anything opens one: without it
# the engine would change the machine's own.
write_firebird_conf 0
# The password is set in the private security database, by the embedded engine, before any
# server holds it.
FIREBIRD=$fb_root FIREBIRD_LOCK=$fb_root/lock FIREBIRD_TMP=$fb_root/tmp \
  isql-fb -q -user SYSDBA "$fb_root/security3.fdb" >/dev/null <<SQL
create or alter user SYSDBA password '$fb_password' using plugin Srp;
commit;
SQL
# Run by root, the server runs as the user firebird, which then owns its folders; the tests
# (root) reach the database files through the server.
if [[ $(id -u) -eq 0 ]]; then
  chown -R firebird:firebird "$fb_root" "$fb_dir"
  echo "VEREVEDA_FB_USER=firebird" >>"$env_file"
  export VEREVEDA_FB_USER=firebird
fi
fb_started=0
for _ in 1 2 3 4 5; do
  fb_port=$(free_port)
  write_firebird_conf "$fb_port"
  if VEREVEDA_FB_ROOT=$fb_root VEREVEDA_FB_PIDFILE=$fb_root/firebird.pid VEREVEDA_FB_PORT=$fb_port \
    VEREVEDA_FB_STARTED=1 "$here/server-control.sh" start-firebird; then
    fb_started=1
    break
  fi
done
if ((!fb_started)); then
  echo "start-servers: Firebird did not start (see $fb_root/server.log)" >&2
  exit 1
fi
{
  echo "VEREVEDA_FB_PORT=$fb_port"
  # Where the client finds the server: host/port, as in "host/port:/path/file.fdb".
  echo "VEREVEDA_FB_HOST=127.0.0.1/$fb_port"
} >>"$env_file"

# ---- PostgreSQL through ODBC -------------------------------------------------------------------
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
pg_port=${VEREVEDA_PG_PORT:-$(free_port)}
pg_dir=$work/postgresql
mkdir -p "$pg_dir"
pg_user=postgres
[[ $(id -u) -ne 0 ]] && pg_user=$(id -un)
pg_as=()
[[ $(id -u) -eq 0 ]] && pg_as=(runuser -u postgres --)
chown "$pg_user" "$pg_dir"
new_password() { head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
pg_superuser_password=$(new_password)
pg_password=$(new_password)
# Every login, on the socket and on loopback, gives its password.
pwfile=$pg_dir/superuser.pw
echo "$pg_superuser_password" >"$pwfile"
chown "$pg_user" "$pwfile"
"${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U postgres -A scram-sha-256 --pwfile="$pwfile" \
  -E UTF8 --locale=C.UTF-8 >"$pg_dir/initdb.log"
rm -f "$pwfile"
echo "VEREVEDA_PG_BIN=$pg_bin" >>"$env_file"
echo "VEREVEDA_PG_DATA=$pg_dir/data" >>"$env_file"
"${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_dir -c fsync=off" start >/dev/null
psql_cmd=(env PGPASSWORD="$pg_superuser_password" "${pg_as[@]}" psql -h 127.0.0.1 -p "$pg_port"
  -U postgres -v ON_ERROR_STOP=1 -q)
"${psql_cmd[@]}" -c "CREATE ROLE sa LOGIN PASSWORD '$pg_password'" postgres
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
Password=$pg_password

[VeredaFilialPG]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$pg_port
Database=vereveda_filial
Username=sa
Password=$pg_password
INI
{
  echo "VEREVEDA_PG_PORT=$pg_port"
  echo "VEREVEDA_PG_PASSWORD=$pg_password"
  echo "ODBCSYSINI=$odbc"
  echo "ODBCINI=$odbc/odbc.ini"
  echo "VEREVEDA_ODBC_MATRIZ=VeredaMatrizPG"
  echo "VEREVEDA_ODBC_FILIAL=VeredaFilialPG"
} >>"$env_file"
echo "start-servers: Firebird on 127.0.0.1:$fb_port, PostgreSQL on 127.0.0.1:$pg_port" >&2
