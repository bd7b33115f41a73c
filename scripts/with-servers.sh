#!/usr/bin/env bash
# Runs a command with the database servers the engine tests need (Firebird, PostgreSQL for the
# ODBC data sources) started, their settings in the environment, and stops them afterwards.
# One run at a time on this machine: the servers listen on fixed loopback ports.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 9>/tmp/vereveda-servers.lock
flock 9
env_file=$(mktemp /tmp/vereveda-servers.XXXXXX.env)
trap 'scripts/stop-servers.sh "$env_file"' EXIT
scripts/start-servers.sh "$env_file"
set -a
# shellcheck disable=SC1090
source "$env_file"
set +a
"$@"
